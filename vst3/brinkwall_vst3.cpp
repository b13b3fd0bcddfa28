// Brinkwall as a VST 3 plug-in: one object that is component, audio
// processor and edit controller, over the engine's stereo processor. Both
// sample sizes, one frame of latency, no state, and the clip meters as
// read-only parameters. No DSP of its own.

#include "engine/audio_path.h"
#include "engine/ieee_mode.h"
#include "identity/identity.h"
#include "interfaces/vst3.h"
#include "product/bounded_copy.h"
#include "product/host_block.h"
#include "product/meter_scale.h"
#include "product/metered_stereo.h"

#include <atomic>
#include <cstring>
#include <new>

namespace {

using namespace brinkwall;
using namespace brinkwall::vst3;

// Saved sessions name the class by this ID ("049F0779E21291156C6B76BC4BD73028"): it never changes.
constexpr Uid classId = makeUid(product::vst3ClassId[0], product::vst3ClassId[1], product::vst3ClassId[2],
                                product::vst3ClassId[3]);
constexpr const char* className = product::name;
constexpr const char* vendorName = product::vendor;
constexpr const char* versionText = product::versionText;
constexpr char subCategories[] = "Fx|Dynamics";
constexpr char sdkVersionText[] = "VST 3.7.14";

// Declared ahead because a face points to its instance while the instance holds its faces by
// value.
struct Instance;

// One interface of the instance: the table the host calls through, then the
// instance it belongs to (the host sees only the first word).
struct Face {
    // Must stay the first member: the host treats the face's address as an interface pointer and
    // reads the table from its first word.
    const void* vtable;
    Instance* owner;
};

struct Instance {
    Face component;
    Face processor;
    Face controller;
    Face requirements;
    std::atomic<std::uint32_t> references{1};
    std::atomic<bool> active{false};
    double sampleRate = 44100.0;
    MeteredStereo stereo;
};

// Needs a face whose owner is set. The factory's face has none, which is why its table uses
// functions that ignore the owner.
Instance& ownerOf(void* self)
{
    return *static_cast<Face*>(self)->owner;
}

// Relaxed order is enough, since the caller already holds a reference and nothing is published
// here. fetch_add returns the old count, hence the + 1.
std::uint32_t VST3_API addRef(void* self)
{
    return ownerOf(self).references.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::uint32_t VST3_API release(void* self)
{
    Instance& instance = ownerOf(self);
    // The release half hands this thread's writes over to whichever thread drops the last
    // reference, and the acquire half lets that thread see them before it deletes. The count is
    // kept in a local because the instance may be gone by the return: from 2 it leaves 1, from 1
    // it leaves 0 and deletes.
    const std::uint32_t left = instance.references.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        delete &instance;
    }
    return left;
}

// Every interface answers for all of them; one ID always gives one pointer.
tresult VST3_API queryInterface(void* self, const unsigned char* iid, void** object)
{
    if (!object) {
        return kInvalidArgument;
    }
    *object = nullptr;
    if (!iid) {
        return kInvalidArgument;
    }
    Instance& instance = ownerOf(self);
    Face* face = nullptr;
    // The component and controller tables both start with the plug-in base functions, so either
    // face could serve for that ID. The component is the fixed choice, which keeps the object's
    // identity pointer the same whichever face is asked.
    if (sameUid(iid, iidFUnknown) || sameUid(iid, iidPluginBase) || sameUid(iid, iidComponent)) {
        face = &instance.component;
    } else if (sameUid(iid, iidAudioProcessor)) {
        face = &instance.processor;
    } else if (sameUid(iid, iidEditController)) {
        face = &instance.controller;
    } else if (sameUid(iid, iidProcessContextRequirements)) {
        face = &instance.requirements;
    }
    // An unknown ID leaves the host's pointer null and the count unchanged.
    if (!face) {
        return kNoInterface;
    }
    // The pointer handed out carries its own reference, which the caller must release.
    addRef(face);
    *object = face;
    return kResultOk;
}

// Component and controller share this object, so hosts initialise and
// terminate it once in each role; there is nothing to set up either time.
tresult VST3_API initialize(void*, FUnknown*)
{
    return kResultOk;
}

tresult VST3_API terminate(void*)
{
    return kResultOk;
}

// There is no separate controller class to name; a host gets the controller by asking the
// component for that interface.
tresult VST3_API getControllerClassId(void*, unsigned char*)
{
    return kNotImplemented;
}

tresult VST3_API setIoMode(void*, std::int32_t)
{
    return kNotImplemented;
}

bool isMainAudioBus(std::int32_t type, std::int32_t direction, std::int32_t index)
{
    return type == kAudio && (direction == kInput || direction == kOutput) && index == 0;
}

// Has to agree with isMainAudioBus: a count of 1 means index 0 is the one valid index in each
// direction.
std::int32_t VST3_API getBusCount(void*, std::int32_t type, std::int32_t direction)
{
    return type == kAudio && (direction == kInput || direction == kOutput) ? 1 : 0;
}

tresult VST3_API getBusInfo(void*, std::int32_t type, std::int32_t direction, std::int32_t index,
                            BusInfo* info)
{
    // Refused before anything is written, so a failed call leaves the host's structure as it was.
    if (!info || !isMainAudioBus(type, direction, index)) {
        return kInvalidArgument;
    }
    info->mediaType = kAudio;
    info->direction = direction;
    // The same two channels that getBusArrangement reports and process insists on; a change to one
    // needs a change to all.
    info->channelCount = 2;
    copyIntoField(info->name, direction == kInput ? product::inputBusName : product::outputBusName);
    info->busType = kMain;
    info->flags = kDefaultActive;
    return kResultOk;
}

tresult VST3_API getRoutingInfo(void*, RoutingInfo*, RoutingInfo*)
{
    return kNotImplemented;
}

tresult VST3_API activateBus(void*, std::int32_t type, std::int32_t direction, std::int32_t index, TBool)
{
    // The on or off state is not stored. Process recognises a missing input from the block itself,
    // by its bus or channel count of zero.
    return isMainAudioBus(type, direction, index) ? kResultOk : kInvalidArgument;
}

// Activation fixes the rate multiple and forgets the past, seeds included,
// as a freshly made instance would start.
tresult VST3_API setActive(void* self, TBool state)
{
    Instance& instance = ownerOf(self);
    if (state) {
        instance.stereo.setHostRate(instance.sampleRate);
        instance.stereo.forgetThePast();
    }
    // Set after the reset and with release order, so a thread that reads true with acquire order
    // also sees the finished reset. Switching off changes nothing but this flag; the past stays
    // until the next activation.
    instance.active.store(state != 0, std::memory_order_release);
    return kResultOk;
}

// The state is empty: nothing is read or written, and any stream is accepted.
tresult VST3_API emptyState(void*, IBStream* stream)
{
    // Fills both state slots of the component table and both of the controller's.
    return stream ? kResultOk : kInvalidArgument;
}

tresult VST3_API setBusArrangements(void*, SpeakerArrangement* inputs, std::int32_t inputCount,
                                    SpeakerArrangement* outputs, std::int32_t outputCount)
{
    // The counts and pointers are tested before the first element is read. A refusal changes
    // nothing, and the host can ask getBusArrangement for the layout that does work.
    const bool stereo = inputCount == 1 && outputCount == 1 && inputs && outputs && inputs[0] == kStereo &&
                        outputs[0] == kStereo;
    return stereo ? kResultTrue : kResultFalse;
}

tresult VST3_API getBusArrangement(void*, std::int32_t direction, std::int32_t index,
                                   SpeakerArrangement* arrangement)
{
    if (!arrangement || !isMainAudioBus(kAudio, direction, index)) {
        return kInvalidArgument;
    }
    *arrangement = kStereo;
    return kResultOk;
}

tresult VST3_API canProcessSampleSize(void*, std::int32_t size)
{
    // The two sizes accepted here are the two that process has a branch for.
    return size == kSample32 || size == kSample64 ? kResultTrue : kResultFalse;
}

std::uint32_t VST3_API getLatencySamples(void*)
{
    return product::latencyFrames;
}

// Hosts set up processing while inactive; a rate given while active waits
// for the next activation rather than change under the audio thread.
tresult VST3_API setupProcessing(void* self, ProcessSetup* setup)
{
    if (!setup) {
        return kInvalidArgument;
    }
    Instance& instance = ownerOf(self);
    instance.sampleRate = setup->sampleRate;
    // Pairs with the release store in setActive. The rate itself is already kept above, so an
    // active instance picks it up when it is next activated.
    if (!instance.active.load(std::memory_order_acquire)) {
        instance.stereo.setHostRate(instance.sampleRate);
    }
    return kResultOk;
}

tresult VST3_API setProcessing(void*, TBool)
{
    return kResultOk;
}

// Left undefined for other types, so using one fails to link and cannot read the wrong buffer
// field.
template <typename Sample> Sample** channelsOf(const AudioBusBuffers& bus);
template <> float** channelsOf<float>(const AudioBusBuffers& bus)
{
    return bus.channelBuffers32;
}
template <> double** channelsOf<double>(const AudioBusBuffers& bus)
{
    return bus.channelBuffers64;
}

// The block through the instance, the meters told; a host that has
// switched the input bus off still gets an output: the block is processed
// as silence.
template <typename Sample, typename Tell>
tresult processAs(MeteredStereo& stereo, const AudioBusBuffers* in, const AudioBusBuffers& out,
                  std::int32_t frames, Tell&& tell)
{
    const auto count = static_cast<std::uint32_t>(frames);
    const bool done = in ? processBlock(stereo, channelsOf<Sample>(*in), channelsOf<Sample>(out), count, tell)
                         : processSilence(stereo, channelsOf<Sample>(out), count, tell);
    return done ? kResultOk : kInvalidArgument;
}

// A meter whose reading changed goes to the host's output changes, one
// point at the block's last frame; a host without room for it is told again
// after the next block.
bool tellMeter(void* changes, std::int32_t lastFrame, int k, float value)
{
    auto* list = static_cast<IParameterChanges*>(changes);
    if (!list || !list->vtable) {
        return false;
    }
    const std::uint32_t id = product::meters[k].id;
    std::int32_t queueIndex = 0;
    IParamValueQueue* queue = list->vtable->addParameterData(list, &id, &queueIndex);
    std::int32_t pointIndex = 0;
    return queue && queue->vtable &&
           queue->vtable->addPoint(queue, lastFrame, normalisedMeter(k, static_cast<double>(value)),
                                   &pointIndex) == kResultOk;
}

// A block without frames or output carries no audio and is fine; a
// malformed one is refused without touching its buffers.
BRINKWALL_AUDIO_PATH tresult VST3_API process(void* self, ProcessData* data)
{
    if (!data || data->numSamples < 0) {
        return kInvalidArgument;
    }
    if (data->numSamples == 0 || data->numOutputs == 0) {
        return kResultOk;
    }
    if (data->numInputs < 0 || data->numOutputs < 0 || (data->numInputs > 0 && !data->inputs) ||
        !data->outputs) {
        return kInvalidArgument;
    }
    AudioBusBuffers& out = data->outputs[0];
    const bool noInput = data->numInputs == 0 || data->inputs[0].numChannels == 0;
    if (out.numChannels == 0) {
        return kResultOk;
    }
    if ((!noInput && data->inputs[0].numChannels != 2) || out.numChannels != 2) {
        return kInvalidArgument;
    }
    MeteredStereo& stereo = ownerOf(self).stereo;
    const AudioBusBuffers* in = noInput ? nullptr : &data->inputs[0];
    const auto tell = [data](int k, float value) {
        return tellMeter(data->outputParameterChanges, data->numSamples - 1, k, value);
    };
    tresult result = kInvalidArgument;
    if (data->symbolicSampleSize == kSample32) {
        result = processAs<float>(stereo, in, out, data->numSamples, tell);
    } else if (data->symbolicSampleSize == kSample64) {
        result = processAs<double>(stereo, in, out, data->numSamples, tell);
    }
    if (result == kResultOk) {
        out.silenceFlags = 0;
    }
    return result;
}

std::uint32_t VST3_API getTailSamples(void*)
{
    return 0;
}

// Unlike emptyState, this accepts a null stream too.
tresult VST3_API setComponentState(void*, IBStream*)
{
    return kResultOk;
}

// The meters: read-only, so neither automatable nor state, and never
// reported to the handler as edits.
std::int32_t VST3_API getParameterCount(void*)
{
    return meterCount;
}

tresult VST3_API getParameterInfo(void*, std::int32_t index, ParameterInfo* info)
{
    if (index < 0 || index >= meterCount || !info) {
        return kInvalidArgument;
    }
    const IeeeDefaultMode ieeeMode;
    std::memset(info, 0, sizeof *info);
    const product::MeterIdentity& m = product::meters[index];
    info->id = m.id;
    copyIntoField(info->title, m.name);
    copyIntoField(info->shortTitle, m.shortName);
    copyIntoField(info->units, m.unit);
    info->stepCount = 0;
    info->defaultNormalizedValue = normalisedMeter(index, m.rest);
    info->unitId = 0;
    info->flags = kIsReadOnly;
    return kResultOk;
}

tresult VST3_API getParamStringByValue(void*, std::uint32_t id, double value, char16* text)
{
    const int meter = meterWithId(id);
    if (meter < 0 || !text) {
        return kInvalidArgument;
    }
    const IeeeDefaultMode ieeeMode;
    meterText(meter, plainMeter(meter, value), text, 128);
    return kResultOk;
}

// Nobody types a meter's value.
tresult VST3_API getParamValueByString(void*, std::uint32_t id, char16*, double*)
{
    return meterWithId(id) < 0 ? kInvalidArgument : kResultFalse;
}

// Values of an id that is not a meter pass through unchanged. The mapping
// rounds in our mode, so every host gets the same answers.
double VST3_API normalizedParamToPlain(void*, std::uint32_t id, double value)
{
    const IeeeDefaultMode ieeeMode;
    const int meter = meterWithId(id);
    return meter < 0 ? value : plainMeter(meter, value);
}

double VST3_API plainParamToNormalized(void*, std::uint32_t id, double value)
{
    const IeeeDefaultMode ieeeMode;
    const int meter = meterWithId(id);
    return meter < 0 ? value : normalisedMeter(meter, value);
}

double VST3_API getParamNormalized(void* self, std::uint32_t id)
{
    const IeeeDefaultMode ieeeMode;
    const int meter = meterWithId(id);
    return meter < 0 ? 0.0
                     : normalisedMeter(meter, static_cast<double>(ownerOf(self).stereo.meter.reading(meter)));
}

// Hosts hand a meter back the value it last reported; that is accepted and
// changes nothing.
tresult VST3_API setParamNormalized(void*, std::uint32_t id, double)
{
    return meterWithId(id) < 0 ? kInvalidArgument : kResultOk;
}

// Nothing is ever reported to the handler, so it is not kept.
tresult VST3_API setComponentHandler(void*, FUnknown*)
{
    return kResultOk;
}

// Null tells the host that there is no editor window.
void* VST3_API createView(void*, const char*)
{
    return nullptr;
}

// No bits set: the processor reads no tempo, position or other context, so the host need not work
// them out.
std::uint32_t VST3_API getProcessContextRequirements(void*)
{
    return 0;
}

// Each instance table starts with these three, so a host can query, hold or release the object
// through whichever interface it has.
constexpr FUnknownTable unknownTable{queryInterface, addRef, release};

// The order of the entries is the binary interface: the host calls by position, so moving one
// makes it call the wrong function.
const ComponentTable componentTable{unknownTable, initialize,  terminate,  getControllerClassId,
                                    setIoMode,    getBusCount, getBusInfo, getRoutingInfo,
                                    activateBus,  setActive,   emptyState, emptyState};

const AudioProcessorTable processorTable{
    unknownTable,    setBusArrangements, getBusArrangement, canProcessSampleSize, getLatencySamples,
    setupProcessing, setProcessing,      process,           getTailSamples};

const EditControllerTable controllerTable{unknownTable,
                                          initialize,
                                          terminate,
                                          setComponentState,
                                          emptyState,
                                          emptyState,
                                          getParameterCount,
                                          getParameterInfo,
                                          getParamStringByValue,
                                          getParamValueByString,
                                          normalizedParamToPlain,
                                          plainParamToNormalized,
                                          getParamNormalized,
                                          setParamNormalized,
                                          setComponentHandler,
                                          createView};

const ProcessContextRequirementsTable requirementsTable{unknownTable, getProcessContextRequirements};

// The factory is one static object: counting references keeps hosts' books
// straight, and it is never freed.
std::atomic<std::uint32_t> factoryReferences{0};

std::uint32_t VST3_API factoryAddRef(void*)
{
    return factoryReferences.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Counts down, never below zero (a surplus release or exit is refused);
// the count before, or 0.
template <typename Count> Count countDown(std::atomic<Count>& counter)
{
    Count count = counter.load(std::memory_order_relaxed);
    // On failure the exchange reloads count, so the test runs again on the current value and the
    // body has nothing to do. At 0 the loop ends without writing, where a plain subtraction would
    // wrap an unsigned count to 4294967295.
    while (count > 0 && !counter.compare_exchange_weak(count, count - 1, std::memory_order_relaxed)) {
    }
    return count;
}

std::uint32_t VST3_API factoryRelease(void*)
{
    const std::uint32_t before = countDown(factoryReferences);
    // countDown returns the count before, so 2 gives 1 and 1 gives 0; a surplus release also gives
    // 0 and does not wrap.
    return before > 0 ? before - 1 : 0;
}

tresult VST3_API factoryQueryInterface(void* self, const unsigned char* iid, void** object)
{
    if (!object) {
        return kInvalidArgument;
    }
    *object = nullptr;
    if (!iid) {
        return kInvalidArgument;
    }
    // The later factory interfaces extend the earlier ones, so one table and one pointer serve all
    // four IDs.
    if (!sameUid(iid, iidFUnknown) && !sameUid(iid, iidPluginFactory) && !sameUid(iid, iidPluginFactory2) &&
        !sameUid(iid, iidPluginFactory3)) {
        return kNoInterface;
    }
    factoryAddRef(self);
    *object = self;
    return kResultOk;
}

tresult VST3_API getFactoryInfo(void*, PFactoryInfo* info)
{
    if (!info) {
        return kInvalidArgument;
    }
    copyIntoField(info->vendor, vendorName);
    copyIntoField(info->url, "");
    copyIntoField(info->email, "");
    info->flags = kFactoryUnicode;
    return kResultOk;
}

std::int32_t VST3_API countClasses(void*)
{
    return 1;
}

// A template because the three class records share these field names but are separate types; the
// size of the ID copy comes from the record's own field.
template <typename Info> void fillClassInfo(Info& info)
{
    std::memcpy(info.cid, classId.bytes, sizeof info.cid);
    info.cardinality = kManyInstances;
    copyIntoField(info.category, "Audio Module Class");
    copyIntoField(info.name, className);
}

template <typename Info> void fillClassInfo2(Info& info)
{
    fillClassInfo(info);
    info.classFlags = 0;
    copyIntoField(info.subCategories, subCategories);
    copyIntoField(info.vendor, vendorName);
    copyIntoField(info.version, versionText);
    copyIntoField(info.sdkVersion, sdkVersionText);
}

tresult VST3_API getClassInfo(void*, std::int32_t index, PClassInfo* info)
{
    // Index 0 is the only class, in step with countClasses.
    if (index != 0 || !info) {
        return kInvalidArgument;
    }
    fillClassInfo(*info);
    return kResultOk;
}

tresult VST3_API getClassInfo2(void*, std::int32_t index, PClassInfo2* info)
{
    if (index != 0 || !info) {
        return kInvalidArgument;
    }
    fillClassInfo2(*info);
    return kResultOk;
}

tresult VST3_API getClassInfoUnicode(void*, std::int32_t index, PClassInfoW* info)
{
    if (index != 0 || !info) {
        return kInvalidArgument;
    }
    fillClassInfo2(*info);
    return kResultOk;
}

tresult VST3_API createInstance(void*, const unsigned char* cid, const unsigned char* iid, void** object)
{
    if (!object) {
        return kInvalidArgument;
    }
    *object = nullptr;
    if (!cid || !iid) {
        return kInvalidArgument;
    }
    if (!sameUid(cid, classId)) {
        return kNoInterface;
    }
    // Failure comes back as null, so running out of memory here becomes an error code and no
    // exception crosses into the host.
    auto* instance = new (std::nothrow) Instance;
    if (!instance) {
        return kOutOfMemory;
    }
    // The faces have no initial values, so all four must be filled in before the first call that
    // goes through one.
    instance->component = Face{&componentTable, instance};
    instance->processor = Face{&processorTable, instance};
    instance->controller = Face{&controllerTable, instance};
    instance->requirements = Face{&requirementsTable, instance};
    instance->stereo.seed();
    const tresult result = queryInterface(&instance->component, iid, object);
    // Gives up the creator's reference. On success the count went from 1 to 2 and returns to 1,
    // which the host owns; if the interface was unknown it drops from 1 to 0 and the new instance
    // is deleted here.
    release(&instance->component);
    return result;
}

tresult VST3_API setHostContext(void*, FUnknown*)
{
    return kResultOk;
}

const PluginFactoryTable factoryTable{{factoryQueryInterface, factoryAddRef, factoryRelease},
                                      getFactoryInfo,
                                      countClasses,
                                      getClassInfo,
                                      createInstance,
                                      getClassInfo2,
                                      getClassInfoUnicode,
                                      setHostContext};

Face factoryFace{&factoryTable, nullptr};

// Hosts may enter and leave the module more than once per process; a
// surplus exit is refused, not obeyed.
std::atomic<int> moduleEntries{0};

bool enterModule()
{
    moduleEntries.fetch_add(1, std::memory_order_relaxed);
    return true;
}

bool leaveModule()
{
    // True only when the exit matches an earlier entry. After one entry, the first exit takes 1 to
    // 0 and returns true; a second finds 0 and returns false.
    return countDown(moduleEntries) > 0;
}

} // namespace

extern "C" {

VST3_EXPORT FUnknown* VST3_API GetPluginFactory()
{
    // Each call hands out a reference of its own, which the host gives back through
    // factoryRelease.
    factoryAddRef(&factoryFace);
    // The cast relies on the face beginning with its table pointer, the layout a host expects
    // behind an interface pointer.
    return reinterpret_cast<FUnknown*>(&factoryFace);
}

#if defined(_WIN32)
VST3_EXPORT bool VST3_API InitDll()
{
    return enterModule();
}

VST3_EXPORT bool VST3_API ExitDll()
{
    return leaveModule();
}
#else
VST3_EXPORT bool ModuleEntry(void*)
{
    return enterModule();
}

VST3_EXPORT bool ModuleExit()
{
    return leaveModule();
}
#endif

} // extern "C"
