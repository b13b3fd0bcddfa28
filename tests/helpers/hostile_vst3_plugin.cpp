// A pass-through stereo VST 3 effect (one object that is component,
// processor and controller), in kinds that each test a host where hosts
// are weak:
//  0  reports 40 read-only values and 20 other parameters every block,
//     the others first, each value first as a wrong point at frame 0 and
//     then, through a second addParameterData of its id, as its right
//     point at the last frame: (frames + k) / 1024 for the k-th value;
//     getParamNormalized answers a stale 0.75 for every one;
//  1  normalizedParamToPlain throws a std::runtime_error;
//  2  initialize throws an int;
//  3  getParameterCount answers 2^31 - 1 (getParameterInfo describes 40);
//  4  countClasses answers 2^31 - 1 (getClassInfo describes one);
//  5  an input side chain of 2^31 - 1 channels;
//  6  2^31 - 1 output buses (getBusInfo describes the main one);
//  7  process throws an int;
//  8  setActive(true) throws a std::runtime_error.
#include "interfaces/vst3.h"

#include <atomic>
#include <cstring>
#include <limits>
#include <stdexcept>

#ifndef HOSTILE_KIND
#error "HOSTILE_KIND names the kind"
#endif

namespace {

using namespace brinkwall::vst3;

constexpr int kind = HOSTILE_KIND;
// The kind is the last word of the class id, so modules built for different kinds never share an
// id: kind 7 ends in 7.
constexpr Uid classId = makeUid(0x5EA3C0DE, 0x00000000, 0x00000000, static_cast<std::uint32_t>(kind));
constexpr std::int32_t outputCount = 40;
// Kinds other than 0 have no other parameters, so the first loop of process does nothing and only
// the 40 outputs exist.
constexpr std::int32_t otherCount = kind == 0 ? 20 : 0;
constexpr std::uint32_t firstOutputId = 500;
constexpr std::int32_t huge = std::numeric_limits<std::int32_t>::max();

struct Instance;
// What a host holds as an interface pointer. The vtable pointer must stay the first member,
// because a caller finds the function table at the start of the object; the owner behind it leads
// from any of the three faces back to the instance.
struct Face {
    const void* vtable;
    Instance* owner;
};
// One allocation serves all three interfaces under one count. It starts at 1, the reference that
// createInstance holds while it queries.
struct Instance {
    Face component, processor, controller;
    std::atomic<std::uint32_t> references{1};
};

// Works for the faces inside an Instance only; factoryFace has a null owner, so factory functions
// must not come through here.
Instance& ownerOf(void* self)
{
    return *static_cast<Face*>(self)->owner;
}

std::uint32_t VST3_API addRef(void* self)
{
    return ++ownerOf(self).references;
}

std::uint32_t VST3_API release(void* self)
{
    Instance& instance = ownerOf(self);
    // The result of the atomic decrement is kept, so just one caller sees zero and deletes, and
    // the return below no longer reads the instance.
    const std::uint32_t left = --instance.references;
    if (left == 0) {
        delete &instance;
    }
    return left;
}

tresult VST3_API queryInterface(void* self, const unsigned char* iid, void** object)
{
    if (!object || !iid) {
        return kInvalidArgument;
    }
    Instance& instance = ownerOf(self);
    // FUnknown always yields the component face, whichever face is asked, so a host can compare
    // those pointers to tell whether two interfaces belong to one object.
    Face* face = sameUid(iid, iidFUnknown) || sameUid(iid, iidPluginBase) || sameUid(iid, iidComponent)
                     ? &instance.component
                 : sameUid(iid, iidAudioProcessor) ? &instance.processor
                 : sameUid(iid, iidEditController) ? &instance.controller
                                                   : nullptr;
    *object = face;
    if (!face) {
        return kNoInterface;
    }
    addRef(face);
    return kResultOk;
}

// Stands in both the component and the controller table, so kind 2 throws whichever face the host
// initializes.
tresult VST3_API initialize(void*, FUnknown*)
{
    if (kind == 2) {
        throw 42;
    }
    return kResultOk;
}

tresult VST3_API ok(void*)
{
    return kResultOk;
}

// Fills the component's slot for a separate controller class id. Refusing it leaves the host to
// query the component itself for the controller interface, which queryInterface answers.
tresult VST3_API notImplemented(void*, unsigned char*)
{
    return kNotImplemented;
}

tresult VST3_API setIoMode(void*, std::int32_t)
{
    return kNotImplemented;
}

std::int32_t VST3_API getBusCount(void*, std::int32_t type, std::int32_t direction)
{
    if (type != kAudio) {
        return 0;
    }
    if (kind == 5 && direction == kInput) {
        return 2;
    }
    return kind == 6 && direction == kOutput ? huge : 1;
}

tresult VST3_API getBusInfo(void*, std::int32_t type, std::int32_t direction, std::int32_t index,
                            BusInfo* info)
{
    const bool sideChain = kind == 5 && direction == kInput && index == 1;
    // Indexes beyond the described buses fail even where getBusCount announces them: with kind 6,
    // output 0 succeeds and output 1 gives kInvalidArgument.
    if (!info || type != kAudio || (index != 0 && !sideChain)) {
        return kInvalidArgument;
    }
    std::memset(info, 0, sizeof *info);
    info->mediaType = kAudio;
    info->direction = direction;
    info->channelCount = sideChain ? huge : 2;
    info->busType = sideChain ? 1 : kMain;
    info->flags = kDefaultActive;
    return kResultOk;
}

tresult VST3_API getRoutingInfo(void*, RoutingInfo*, RoutingInfo*)
{
    return kNotImplemented;
}

tresult VST3_API activateBus(void*, std::int32_t, std::int32_t, std::int32_t, TBool)
{
    return kResultOk;
}

tresult VST3_API setActive(void*, TBool state)
{
    // Only switching on throws; setActive(false) still succeeds, so a host can clean up after the
    // failure.
    if (kind == 8 && state) {
        throw std::runtime_error("no activation today");
    }
    return kResultOk;
}

// Fills the state slots of both the component and the controller. The stream is neither read nor
// written, and a null one is accepted.
tresult VST3_API state(void*, IBStream*)
{
    return kResultOk;
}

tresult VST3_API setBusArrangements(void*, SpeakerArrangement*, std::int32_t, SpeakerArrangement*,
                                    std::int32_t)
{
    return kResultTrue;
}

tresult VST3_API getBusArrangement(void*, std::int32_t, std::int32_t, SpeakerArrangement* arrangement)
{
    if (!arrangement) {
        return kInvalidArgument;
    }
    *arrangement = kStereo;
    return kResultOk;
}

tresult VST3_API canProcessSampleSize(void*, std::int32_t size)
{
    return size == kSample32 || size == kSample64 ? kResultTrue : kResultFalse;
}

std::uint32_t VST3_API noSamples(void*)
{
    return 0;
}

tresult VST3_API setupProcessing(void*, ProcessSetup*)
{
    return kResultOk;
}

tresult VST3_API setProcessing(void*, TBool)
{
    return kResultOk;
}

// Copies two channels, so both buses need at least two buffers. Channels processed in place are
// skipped, and memmove allows for buffers that partly overlap.
template <typename Sample> void copy(Sample** from, Sample** to, std::int32_t frames)
{
    for (int c = 0; c < 2; ++c) {
        if (from[c] != to[c]) {
            std::memmove(to[c], from[c], static_cast<std::size_t>(frames) * sizeof(Sample));
        }
    }
}

// The queue of `id` and its index in the list, or null.
IParamValueQueue* queueOf(IParameterChanges* list, std::uint32_t id, std::int32_t& index)
{
    // Preset so that a list which returns no queue and leaves the index alone gives -1 instead of
    // a value from an earlier call.
    index = -1;
    return list->vtable->addParameterData(list, &id, &index);
}

// A null queue, as from a list that has no room, drops the point silently. The point's index is
// required by the call but not used.
void addPoint(IParamValueQueue* queue, std::int32_t offset, double value)
{
    std::int32_t point = 0;
    if (queue) {
        queue->vtable->addPoint(queue, offset, value, &point);
    }
}

tresult VST3_API process(void*, ProcessData* data)
{
    if (!data || data->numInputs < 1 || data->numOutputs < 1) {
        return kInvalidArgument;
    }
    // Comes after the argument check and before the copy, so the throw needs a block with an input
    // and an output bus and leaves the output buffers untouched.
    if (kind == 7) {
        throw 7;
    }
    const std::int32_t frames = data->numSamples;
    if (data->symbolicSampleSize == kSample32) {
        copy(data->inputs[0].channelBuffers32, data->outputs[0].channelBuffers32, frames);
    } else {
        copy(data->inputs[0].channelBuffers64, data->outputs[0].channelBuffers64, frames);
    }
    auto* list = static_cast<IParameterChanges*>(data->outputParameterChanges);
    // Without a list there is nowhere to report, and with zero frames the last offset, frames - 1,
    // would be -1.
    if (!list || frames <= 0) {
        return kResultOk;
    }
    std::int32_t index = 0;
    for (std::int32_t k = 0; k < otherCount; ++k) {
        addPoint(queueOf(list, static_cast<std::uint32_t>(k + 1), index), frames - 1, 0.5);
    }
    // Keeps the queue index each output got in the first pass. That pass ends before the second
    // begins, so the host has to find an older queue again, not merely the latest one.
    std::int32_t first[outputCount];
    for (std::int32_t k = 0; k < outputCount; ++k) {
        // -2 lies outside the normalized range of 0 to 1, so a host that takes the first point
        // instead of the last shows a value that cannot be mistaken for the right one.
        addPoint(queueOf(list, firstOutputId + static_cast<std::uint32_t>(k), first[k]), 0, -2.0);
    }
    for (std::int32_t k = 0; k < outputCount; ++k) {
        // With 512 frames, output 3 ends on 515 / 1024 = 0.5029296875, which a double holds
        // exactly. If the index differs from the first pass, -3 is sent instead, which tells this
        // failure from the -2 of a stale first point. In a block of one frame both points fall on
        // offset 0.
        IParamValueQueue* queue = queueOf(list, firstOutputId + static_cast<std::uint32_t>(k), index);
        // The same id must give the same queue.
        addPoint(queue, frames - 1, index == first[k] ? (frames + k) / 1024.0 : -3.0);
    }
    return kResultOk;
}

std::int32_t VST3_API getParameterCount(void*)
{
    return kind == 3 ? huge : outputCount + otherCount;
}

tresult VST3_API getParameterInfo(void*, std::int32_t index, ParameterInfo* info)
{
    // Checked against what is really described, not against getParameterCount: 60 entries for kind
    // 0, 40 for the others.
    if (!info || index < 0 || index >= outputCount + otherCount) {
        return kInvalidArgument;
    }
    std::memset(info, 0, sizeof *info);
    // Outputs come first here although process reports them last. For kind 0, index 0 is id 500,
    // 39 is 539, 40 is id 1 and 59 is id 20, the same ids process uses.
    const bool output = index < outputCount;
    info->id = output ? firstOutputId + static_cast<std::uint32_t>(index)
                      : static_cast<std::uint32_t>(index - outputCount + 1);
    info->title[0] = output ? u'O' : u'P';
    // Only the last digit is shown, so index 37 and index 7 are both O7; the id tells them apart.
    // The cleared buffer ends the title.
    info->title[1] = static_cast<char16>(u'0' + index % 10);
    info->flags = output ? kIsReadOnly : kCanAutomate;
    return kResultOk;
}

tresult VST3_API getParamStringByValue(void*, std::uint32_t, double, char16*)
{
    return kResultFalse;
}

tresult VST3_API getParamValueByString(void*, std::uint32_t, char16*, double*)
{
    return kResultFalse;
}

double VST3_API normalizedParamToPlain(void*, std::uint32_t, double value)
{
    if (kind == 1) {
        throw std::runtime_error("no mapping today");
    }
    // Plain values are twice the normalized ones and plainParamToNormalized halves them again, so
    // a host that skips the mapping shows half the expected number.
    return 2 * value;
}

double VST3_API plainParamToNormalized(void*, std::uint32_t, double value)
{
    return value / 2;
}

double VST3_API getParamNormalized(void*, std::uint32_t)
{
    return 0.75;
}

tresult VST3_API setParamNormalized(void*, std::uint32_t, double)
{
    return kResultOk;
}

tresult VST3_API setComponentHandler(void*, FUnknown*)
{
    return kResultOk;
}

void* VST3_API createView(void*, const char*)
{
    return nullptr;
}

// Each of the three tables begins with these entries, so identity and counting work alike from any
// face.
constexpr FUnknownTable unknownTable{queryInterface, addRef, release};
const ComponentTable componentTable{unknownTable, initialize,  ok,         notImplemented,
                                    setIoMode,    getBusCount, getBusInfo, getRoutingInfo,
                                    activateBus,  setActive,   state,      state};
const AudioProcessorTable processorTable{
    unknownTable, setBusArrangements, getBusArrangement, canProcessSampleSize,
    noSamples,    setupProcessing,    setProcessing,     process,
    noSamples};
const EditControllerTable controllerTable{unknownTable,
                                          initialize,
                                          ok,
                                          state,
                                          state,
                                          state,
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

// The factory is static and counts nothing.
std::uint32_t VST3_API one(void*)
{
    return 1;
}

tresult VST3_API factoryQuery(void* self, const unsigned char* iid, void** object)
{
    if (!object || !iid) {
        return kInvalidArgument;
    }
    // The factory hands out itself without counting, which is sound because factoryFace lives as
    // long as the module.
    const bool known = sameUid(iid, iidFUnknown) || sameUid(iid, iidPluginFactory);
    *object = known ? self : nullptr;
    return known ? kResultOk : kNoInterface;
}

tresult VST3_API getFactoryInfo(void*, PFactoryInfo* info)
{
    if (!info) {
        return kInvalidArgument;
    }
    std::memset(info, 0, sizeof *info);
    std::strcpy(info->vendor, "test");
    return kResultOk;
}

std::int32_t VST3_API countClasses(void*)
{
    return kind == 4 ? huge : 1;
}

tresult VST3_API getClassInfo(void*, std::int32_t index, PClassInfo* info)
{
    if (index != 0 || !info) {
        return kInvalidArgument;
    }
    std::memset(info, 0, sizeof *info);
    std::memcpy(info->cid, classId.bytes, sizeof info->cid);
    info->cardinality = kManyInstances;
    // Hosts pick out audio effects by this exact category text, so changing it would hide the
    // class from them.
    std::strcpy(info->category, "Audio Module Class");
    std::strcpy(info->name, "Hostile");
    return kResultOk;
}

tresult VST3_API createInstance(void*, const unsigned char* cid, const unsigned char* iid, void** object)
{
    if (!object || !cid || !iid) {
        return kInvalidArgument;
    }
    *object = nullptr;
    if (!sameUid(cid, classId)) {
        return kNoInterface;
    }
    auto* instance = new Instance;
    instance->component = Face{&componentTable, instance};
    instance->processor = Face{&processorTable, instance};
    instance->controller = Face{&controllerTable, instance};
    // On success the count goes to 2 and the release below brings it back to 1, now the caller's.
    // For an unknown interface the object stays null and the same release deletes the instance.
    const tresult result = queryInterface(&instance->component, iid, object);
    release(&instance->component);
    return result;
}

// The null slots belong to later factory interfaces, which factoryQuery refuses, so a host has no
// valid way to reach them.
const PluginFactoryTable factoryTable{{factoryQuery, one, one}, getFactoryInfo, countClasses, getClassInfo,
                                      createInstance,           nullptr,        nullptr,      nullptr};
Face factoryFace{&factoryTable, nullptr};

} // namespace

extern "C" {

VST3_EXPORT FUnknown* VST3_API GetPluginFactory()
{
    // The cast relies on Face starting with its vtable pointer. Every call returns the same
    // object.
    return reinterpret_cast<FUnknown*>(&factoryFace);
}

#if defined(_WIN32)
VST3_EXPORT bool VST3_API InitDll()
{
    return true;
}
VST3_EXPORT bool VST3_API ExitDll()
{
    return true;
}
#else
VST3_EXPORT bool ModuleEntry(void*)
{
    return true;
}
VST3_EXPORT bool ModuleExit()
{
    return true;
}
#endif

} // extern "C"
