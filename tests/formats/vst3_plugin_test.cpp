// Brinkwall.vst3 loaded from its bundle through its exports and driven
// through the interface tables only, as a VST 3 host drives it, on every
// target.
#include "engine/rate_multiple.h"
#include "host/vst3_instance.h"
#include "support/awkward_values.h"
#include "support/bits.h"
#include "support/host_float_modes.h"
#include "support/stereo_blocks.h"
#include "support/vst3_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace brinkwall {
namespace {

using namespace vst3;
using host::MemoryStream;
using host::Vst3Instance;
using host::Vst3Module;
using test::engineOutput;
using test::expectSame;
using test::Stereo;

// Hands on the reference test::vst3Module() gives, so no extra owner of the module is made here.
// The factory, class lookups and instances in these tests all start from this call.
const std::shared_ptr<const Vst3Module>& module()
{
    return test::vst3Module();
}

// The pointer is borrowed. Tests give back only the references that their own queries added, so
// the reference held for the module must never be released through this pointer.
host::Vst3Factory* factory()
{
    return module()->factory();
}

// The 32-digit text form of an ID, read back with this platform's byte order.
std::string uidText(const unsigned char* b)
{
#if defined(_WIN32)
    // Windows stores the first 4-byte field and the next two 2-byte fields of an ID low byte
    // first, so they are read backwards. Bytes 79 07 9F 04 print as 049F0779; the last eight bytes
    // keep their order.
    const unsigned char order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
#else
    const unsigned char order[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
#endif
    std::string text;
    // Two hex digits and the terminating null that snprintf writes.
    char digits[3];
    for (unsigned char i : order) {
        std::snprintf(digits, sizeof digits, "%02X", b[i]);
        text += digits;
    }
    return text;
}

// Uses EXPECT because a fatal gtest assertion only compiles in a function returning void. A failed
// lookup is therefore recorded as a test failure, and the caller carries on with whatever id
// holds.
Uid brinkwallClass()
{
    Uid id{};
    EXPECT_TRUE(module()->firstEffectClass(id));
    return id;
}

// Made on a thread of its own, so it starts from the first seeds.
std::unique_ptr<Vst3Instance> freshInstance()
{
    std::unique_ptr<Vst3Instance> instance;
    // Looked up before the thread starts, so the new thread does nothing but create the instance.
    // The join on the next line ends the thread before its captured references go out of scope.
    const Uid id = brinkwallClass();
    std::thread([&] { instance = Vst3Instance::create(module(), id); }).join();
    return instance;
}

// Plays a whole signal through the plug-in and returns what came out. renderBlocks does the
// splitting and calls the lambda with channel pointers and a frame count; a refused block is
// recorded as a failure without stopping the render, so the comparison that follows still runs.
template <typename Sample>
Stereo<Sample> render(Vst3Instance& instance, const Stereo<Sample>& in, bool inPlace, std::uint64_t pattern)
{
    return test::renderBlocks(in, inPlace, pattern, [&](Sample** inputs, Sample** outputs, std::size_t n) {
        EXPECT_EQ(instance.process(inputs, outputs, static_cast<std::int32_t>(n)), kResultOk);
    });
}

// Every interface starts with the three base slots.
FUnknown* unknown(void* face)
{
    return static_cast<FUnknown*>(face);
}
std::uint32_t addRef(void* face)
{
    return unknown(face)->vtable->addRef(face);
}
std::uint32_t release(void* face)
{
    return unknown(face)->vtable->release(face);
}
// On success the object comes back with a reference added, which the caller has to release; the
// counting test below depends on each query adding exactly one.
tresult query(void* face, const Uid& iid, void** object)
{
    return unknown(face)->vtable->queryInterface(face, iid.bytes, object);
}

// Keeps the low byte of each UTF-16 unit, which is exact for the ASCII names compared here and for
// nothing wider. It reads up to the null, so the text must be terminated.
std::string narrow(const char16* text)
{
    std::string out;
    for (; *text; ++text) {
        out += static_cast<char>(*text);
    }
    return out;
}

// Goes through the factory's functions with good arguments, then with bad indices, null pointers
// and unknown IDs. Records are filled with 0x5a wherever the test must tell a field the plug-in
// wrote from one it left alone.
TEST(Vst3Plugin, FactoryAndClassInfo)
{
    host::Vst3Factory* f = factory();
    // Each of the factory's four interfaces has to lead back to the same pointer. The release
    // evens out the reference the query added, so the loop leaves the count as it was.
    for (const Uid& iid : {iidFUnknown, iidPluginFactory, iidPluginFactory2, iidPluginFactory3}) {
        void* object = nullptr;
        ASSERT_EQ(query(f, iid, &object), kResultOk);
        EXPECT_EQ(object, f);
        release(f);
    }
    // Starts as a valid pointer so the null check proves that a refused query clears the result
    // and does not merely leave it.
    void* object = f;
    EXPECT_EQ(query(f, iidComponent, &object), kNoInterface);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(unknown(f)->vtable->queryInterface(f, iidFUnknown.bytes, nullptr), kInvalidArgument);

    PFactoryInfo factoryInfo;
    // A field the plug-in forgot to fill would read as 0x5a bytes and fail the comparisons, where
    // zeroed memory could pass for an empty url.
    std::memset(&factoryInfo, 0x5a, sizeof factoryInfo);
    ASSERT_EQ(f->vtable->getFactoryInfo(f, &factoryInfo), kResultOk);
    EXPECT_STREQ(factoryInfo.vendor, "saltmoor");
    EXPECT_STREQ(factoryInfo.url, "");
    EXPECT_EQ(factoryInfo.flags, kFactoryUnicode);
    EXPECT_EQ(f->vtable->getFactoryInfo(f, nullptr), kInvalidArgument);

    ASSERT_EQ(f->vtable->countClasses(f), 1);
    PClassInfo info;
    ASSERT_EQ(f->vtable->getClassInfo(f, 0, &info), kResultOk);
    // Saved sessions name the class by this text on every system: it never changes.
    EXPECT_EQ(uidText(info.cid), "049F0779E21291156C6B76BC4BD73028");
    EXPECT_EQ(info.cardinality, kManyInstances);
    EXPECT_STREQ(info.category, "Audio Module Class");
    EXPECT_STREQ(info.name, "Brinkwall");

    // The three generations of class record must agree: the ID is compared byte for byte with the
    // first one, and the shared texts are checked in each.
    PClassInfo2 info2;
    ASSERT_EQ(f->vtable->getClassInfo2(f, 0, &info2), kResultOk);
    EXPECT_EQ(std::memcmp(info2.cid, info.cid, 16), 0);
    EXPECT_STREQ(info2.category, "Audio Module Class");
    EXPECT_STREQ(info2.name, "Brinkwall");
    EXPECT_EQ(info2.classFlags, 0u);
    EXPECT_STREQ(info2.subCategories, "Fx|Dynamics");
    EXPECT_STREQ(info2.vendor, "saltmoor");
    EXPECT_STREQ(info2.version, "1.0.0");
    EXPECT_STREQ(info2.sdkVersion, "VST 3.7.14");

    PClassInfoW infoW;
    ASSERT_EQ(f->vtable->getClassInfoUnicode(f, 0, &infoW), kResultOk);
    EXPECT_EQ(std::memcmp(infoW.cid, info.cid, 16), 0);
    EXPECT_EQ(narrow(infoW.name), "Brinkwall");
    EXPECT_EQ(narrow(infoW.vendor), "saltmoor");
    EXPECT_EQ(narrow(infoW.version), "1.0.0");
    EXPECT_STREQ(infoW.subCategories, "Fx|Dynamics");

    // Other indices and null records: refused, nothing written.
    for (std::int32_t index : {1, -1, 0x7FFFFFFF}) {
        // One record serves both calls, because PClassInfo has the same leading fields as
        // PClassInfo2. The cardinality sits in that common part, so a single check of its four
        // 0x5a bytes shows that neither call wrote there. Index 1 is the first one past the end,
        // as the factory has one class.
        PClassInfo2 untouched;
        std::memset(&untouched, 0x5a, sizeof untouched);
        EXPECT_EQ(f->vtable->getClassInfo(f, index, reinterpret_cast<PClassInfo*>(&untouched)),
                  kInvalidArgument);
        EXPECT_EQ(f->vtable->getClassInfo2(f, index, &untouched), kInvalidArgument);
        EXPECT_EQ(untouched.cardinality, 0x5a5a5a5a);
    }
    EXPECT_EQ(f->vtable->getClassInfo(f, 0, nullptr), kInvalidArgument);
    EXPECT_EQ(f->vtable->getClassInfoUnicode(f, 0, nullptr), kInvalidArgument);
    EXPECT_EQ(f->vtable->setHostContext(f, host::vst3HostContext()), kResultOk);

    // createInstance: an unknown class, null arguments.
    const Uid other = makeUid(0x049F0779, 0xE2129115, 0x6C6B76BC, 0x4BD73029);
    // Set to a real pointer again, so the null seen after the refusal must have been written by
    // createInstance.
    object = f;
    EXPECT_EQ(f->vtable->createInstance(f, other.bytes, iidComponent.bytes, &object), kNoInterface);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(f->vtable->createInstance(f, info.cid, nullptr, &object), kInvalidArgument);
    EXPECT_EQ(f->vtable->createInstance(f, nullptr, iidComponent.bytes, &object), kInvalidArgument);
    EXPECT_EQ(f->vtable->createInstance(f, info.cid, iidComponent.bytes, nullptr), kInvalidArgument);
    // The class is right but the interface is one the effect does not offer, so creation has to
    // fail as a whole and hand out no pointer.
    EXPECT_EQ(f->vtable->createInstance(f, info.cid, iidBStream.bytes, &object), kNoInterface);
    EXPECT_EQ(object, nullptr);
}

// Follows the module's entry count through its exports. It starts at 1 from loading, an entry
// makes it 2, two exits bring it to 0, a third is refused, and a last entry restores 1.
TEST(Vst3Plugin, ModuleEntryAndExitAreCounted)
{
    const host::PluginLibrary& library = module()->library();
#if defined(_WIN32)
    const auto enter = library.function<bool(VST3_API*)()>("InitDll");
    const auto leave = library.function<bool(VST3_API*)()>("ExitDll");
    // The Windows entry point takes no argument while the other one is given the library's native
    // handle. Wrapping both in enterModule lets the steps below read the same on every target.
    const auto enterModule = [&] { return enter(); };
#else
    const auto enter = library.function<bool (*)(void*)>("ModuleEntry");
    const auto leave = library.function<bool (*)()>("ModuleExit");
    const auto enterModule = [&] { return enter(library.nativeHandle()); };
#endif
    ASSERT_TRUE(enter && leave);
    // The module was entered once when opened.
    EXPECT_TRUE(enterModule());
    EXPECT_TRUE(leave());
    EXPECT_TRUE(leave());
    EXPECT_FALSE(leave()) << "a surplus exit must be refused";
    // Puts the count back to one, as it was found. Without this the module would stay exited for
    // tests that run later in the same process and for the exit that belongs to its loading.
    EXPECT_TRUE(enterModule());
}

// Checks the COM identity rules on one object: any interface leads to any other, the same pointer
// comes back each time, and a single reference count stands behind them all. It is repeated with
// the object created through each interface in turn.
TEST(Vst3Plugin, EveryInterfaceAnswersForAllAndCountsOneObject)
{
    const Uid cid = brinkwallClass();
    host::Vst3Factory* f = factory();
    // The order matters: faces[i] below is the answer for answered[i], and the fixed indices 0 to
    // 4 rely on it.
    const Uid answered[] = {iidFUnknown,       iidPluginBase,     iidComponent,
                            iidAudioProcessor, iidEditController, iidProcessContextRequirements};
    // IDs the object must turn down, among them interfaces that belong to the factory and to
    // streams and optional ones a host may ask a plug-in for.
    const Uid refused[] = {iidConnectionPoint,
                           iidEditController2,
                           iidUnitInfo,
                           iidBStream,
                           iidPluginFactory,
                           makeUid(0x0F194781, 0x8D984ADA, 0xBBA0C1EF, 0xC011D8D0),
                           makeUid(0xC3B17BC0, 0x2C174494, 0x80293402, 0xFBC4BBF8),
                           makeUid(0x31E29A7A, 0xE55043AD, 0x8B95B9B8, 0xDA1FBE1E)};
    for (const Uid& created : answered) {
        void* object = nullptr;
        ASSERT_EQ(f->vtable->createInstance(f, cid.bytes, created.bytes, &object), kResultOk);
        // Holds the creation reference until the end of the round, so the object outlives the
        // release of the queried faces.
        void* first = object;
        // One pointer per interface, whichever interface is asked.
        std::vector<void*> faces;
        for (const Uid& iid : answered) {
            void* face = nullptr;
            ASSERT_EQ(query(first, iid, &face), kResultOk);
            faces.push_back(face);
        }
        EXPECT_EQ(faces[0], faces[1]); // FUnknown and IPluginBase are the component
        EXPECT_EQ(faces[0], faces[2]);
        // Asks each of the six faces for all six interfaces, 36 queries in all. The extra
        // references are released at once so that the count checked below stays predictable.
        for (void* face : faces) {
            for (std::size_t i = 0; i < faces.size(); ++i) {
                void* again = nullptr;
                ASSERT_EQ(query(face, answered[i], &again), kResultOk);
                EXPECT_EQ(again, faces[i]);
                release(again);
            }
            for (const Uid& iid : refused) {
                // Preset to a non-null pointer, so the check shows that a refusal clears it.
                void* none = face;
                EXPECT_EQ(query(face, iid, &none), kNoInterface);
                EXPECT_EQ(none, nullptr);
            }
        }
        // One count for the object: created (1) plus six queries.
        EXPECT_EQ(addRef(faces[3]), 8u);
        EXPECT_EQ(release(faces[4]), 7u);
        for (void* face : faces) {
            release(face);
        }
        EXPECT_EQ(release(first), 0u); // the last reference: destroyed here, once
    }
}

// Reads the fixed facts a host asks for before it plays audio. The instance is never started here,
// so all these answers, latency included, must be available without activation.
TEST(Vst3Plugin, BusesArrangementsSampleSizesLatencyAndNoParametersButTheMeters)
{
    const auto instance = freshInstance();
    ASSERT_TRUE(instance);
    host::Vst3Component* c = instance->component();
    host::Vst3Processor* p = instance->processor();
    host::Vst3Controller* e = instance->controller();

    EXPECT_EQ(c->vtable->getBusCount(c, kAudio, kInput), 1);
    EXPECT_EQ(c->vtable->getBusCount(c, kAudio, kOutput), 1);
    EXPECT_EQ(c->vtable->getBusCount(c, kEvent, kInput), 0);
    EXPECT_EQ(c->vtable->getBusCount(c, kEvent, kOutput), 0);
    // Media type 7 and direction 2 do not exist. getBusCount returns a plain number and cannot
    // report an error, so the right answer for them is zero buses.
    EXPECT_EQ(c->vtable->getBusCount(c, 7, kInput), 0);
    EXPECT_EQ(c->vtable->getBusCount(c, kAudio, 2), 0);
    for (std::int32_t direction : {kInput, kOutput}) {
        BusInfo info;
        std::memset(&info, 0x5a, sizeof info);
        ASSERT_EQ(c->vtable->getBusInfo(c, kAudio, direction, 0, &info), kResultOk);
        EXPECT_EQ(info.mediaType, kAudio);
        EXPECT_EQ(info.direction, direction);
        EXPECT_EQ(info.channelCount, 2);
        EXPECT_EQ(narrow(info.name), direction == kInput ? "Input" : "Output");
        // The last unit of the 128-unit name held 0x5a5a before the call, so a null here means the
        // array was filled to its end and not just up to the text.
        EXPECT_EQ(info.name[127], u'\0');
        EXPECT_EQ(info.busType, kMain);
        EXPECT_EQ(info.flags, kDefaultActive);
        SpeakerArrangement arrangement = 0;
        EXPECT_EQ(p->vtable->getBusArrangement(p, direction, 0, &arrangement), kResultOk);
        EXPECT_EQ(arrangement, kStereo);
        EXPECT_EQ(p->vtable->getBusArrangement(p, direction, 1, &arrangement), kInvalidArgument);
        EXPECT_EQ(p->vtable->getBusArrangement(p, direction, 0, nullptr), kInvalidArgument);
    }
    struct BusCase {
        std::int32_t type, direction, index;
    };
    // One bad value at a time: an index past the end, a negative one, an event bus where there are
    // none, an unknown direction and an unknown media type. Each must be refused by both
    // getBusInfo and activateBus, and the record must keep its fill.
    for (const BusCase& bad : {BusCase{kAudio, kInput, 1}, BusCase{kAudio, kOutput, -1},
                               BusCase{kEvent, kInput, 0}, BusCase{kAudio, 2, 0}, BusCase{9, kOutput, 0}}) {
        BusInfo untouched;
        std::memset(&untouched, 0x5a, sizeof untouched);
        EXPECT_EQ(c->vtable->getBusInfo(c, bad.type, bad.direction, bad.index, &untouched), kInvalidArgument);
        EXPECT_EQ(untouched.channelCount, 0x5a5a5a5a);
        EXPECT_EQ(c->vtable->activateBus(c, bad.type, bad.direction, bad.index, 1), kInvalidArgument);
    }
    EXPECT_EQ(c->vtable->getBusInfo(c, kAudio, kInput, 0, nullptr), kInvalidArgument);

    // Stereo in, stereo out, and nothing else.
    SpeakerArrangement stereo[] = {kStereo, kStereo};
    SpeakerArrangement mono[] = {kMono};
    // Six bits set, one for each speaker, so this is a six-channel layout.
    SpeakerArrangement surround[] = {0x3F};
    struct ArrangementCase {
        SpeakerArrangement* in;
        std::int32_t inCount;
        SpeakerArrangement* out;
        std::int32_t outCount;
        tresult expected;
    };
    // Counts and pointers are varied apart from each other. A count of 1 with null arrays must be
    // refused without reading them, and two stereo buses are as wrong as none. Refusals answer
    // kResultFalse, the ordinary no to a proposed layout, and after each case the output must
    // still read as stereo.
    for (const ArrangementCase& t :
         {ArrangementCase{stereo, 1, stereo, 1, kResultTrue}, ArrangementCase{mono, 1, mono, 1, kResultFalse},
          ArrangementCase{mono, 1, stereo, 1, kResultFalse},
          ArrangementCase{stereo, 1, surround, 1, kResultFalse},
          ArrangementCase{stereo, 2, stereo, 2, kResultFalse},
          ArrangementCase{stereo, 0, stereo, 0, kResultFalse},
          ArrangementCase{nullptr, 1, nullptr, 1, kResultFalse},
          ArrangementCase{nullptr, 0, nullptr, 0, kResultFalse},
          ArrangementCase{stereo, -1, stereo, 1, kResultFalse}}) {
        EXPECT_EQ(p->vtable->setBusArrangements(p, t.in, t.inCount, t.out, t.outCount), t.expected);
        SpeakerArrangement now = 0;
        EXPECT_EQ(p->vtable->getBusArrangement(p, kOutput, 0, &now), kResultOk);
        EXPECT_EQ(now, kStereo) << "the arrangement stays stereo";
    }

    EXPECT_EQ(p->vtable->canProcessSampleSize(p, kSample32), kResultTrue);
    EXPECT_EQ(p->vtable->canProcessSampleSize(p, kSample64), kResultTrue);
    EXPECT_EQ(p->vtable->canProcessSampleSize(p, 2), kResultFalse);
    EXPECT_EQ(p->vtable->canProcessSampleSize(p, -1), kResultFalse);
    EXPECT_EQ(p->vtable->getLatencySamples(p), 1u);
    EXPECT_EQ(p->vtable->getTailSamples(p), 0u);

    unsigned char controllerId[16];
    std::memset(controllerId, 0x5a, sizeof controllerId);
    // Component and controller are one object here, so there is no separate controller class to
    // name. The host finds the controller by querying the component, and the buffer must stay as
    // it was.
    EXPECT_EQ(c->vtable->getControllerClassId(c, controllerId), kNotImplemented);
    EXPECT_EQ(controllerId[0], 0x5a);
    EXPECT_EQ(c->vtable->getRoutingInfo(c, nullptr, nullptr), kNotImplemented);
    EXPECT_EQ(c->vtable->setIoMode(c, 0), kNotImplemented);

    // The three meters are the only parameters (their answers are the
    // meter tests'); past them, and for any other id, nothing is touched.
    EXPECT_EQ(e->vtable->getParameterCount(e), 3);
    for (const std::int32_t index : {3, -1, 1 << 30}) {
        // Held as raw bytes so the entire record, padding included, can be compared with its fill
        // after the refusal.
        std::vector<unsigned char> parameterInfo(sizeof(ParameterInfo), 0x5a);
        EXPECT_EQ(
            e->vtable->getParameterInfo(e, index, reinterpret_cast<ParameterInfo*>(parameterInfo.data())),
            kInvalidArgument);
        EXPECT_EQ(parameterInfo, std::vector<unsigned char>(sizeof(ParameterInfo), 0x5a));
    }
    EXPECT_EQ(e->vtable->getParameterInfo(e, 0, nullptr), kInvalidArgument);
    // The valid ids are 1 to 3, so 0 and 4 are their direct neighbours. Calls with a result code
    // refuse such an id. The two conversions can only return a double and hand the value back
    // unchanged, and the current value reads as 0.
    for (const std::uint32_t unknown : {0u, 4u, 0xFFFFFFFFu}) {
        char16 text[128] = {u'x'};
        double value = 0.25;
        EXPECT_EQ(e->vtable->getParamStringByValue(e, unknown, 0.5, text), kInvalidArgument);
        EXPECT_EQ(text[0], u'x');
        EXPECT_EQ(e->vtable->getParamValueByString(e, unknown, text, &value), kInvalidArgument);
        EXPECT_EQ(value, 0.25);
        EXPECT_EQ(e->vtable->normalizedParamToPlain(e, unknown, 0.75), 0.75);
        EXPECT_EQ(e->vtable->plainParamToNormalized(e, unknown, 0.75), 0.75);
        EXPECT_EQ(e->vtable->getParamNormalized(e, unknown), 0.0);
        EXPECT_EQ(e->vtable->setParamNormalized(e, unknown, 0.5), kInvalidArgument);
    }
    EXPECT_EQ(e->vtable->setComponentHandler(e, host::vst3HostContext()), kResultOk);
    EXPECT_EQ(e->vtable->setComponentHandler(e, nullptr), kResultOk);
    EXPECT_EQ(e->vtable->createView(e, "editor"), nullptr);
    EXPECT_EQ(e->vtable->createView(e, nullptr), nullptr);

    void* requirements = nullptr;
    ASSERT_EQ(query(c, iidProcessContextRequirements, &requirements), kResultOk);
    // The query added a reference, released below. Zero flags tell the host that the plug-in needs
    // nothing from the process context, such as tempo or position.
    auto* r = static_cast<Interface<ProcessContextRequirementsTable>*>(requirements);
    EXPECT_EQ(r->vtable->getProcessContextRequirements(r), 0u);
    release(r);
}

// Renders the first half of a signal, makes every state call, then renders the second half. The
// reference is one unbroken engine run over all 3000 frames, so the second half only matches if
// the state calls neither reset nor disturbed the processing.
TEST(Vst3Plugin, StateIsEmptyAndAnyStreamIsAccepted)
{
    const auto instance = freshInstance();
    ASSERT_TRUE(instance->start(44100.0, 4096, kSample32));
    host::Vst3Component* c = instance->component();
    host::Vst3Controller* e = instance->controller();
    const Stereo<float> in(3000, 50);
    const Stereo<float> expected = engineOutput(in, 1);
    Stereo<float> first(1500), second(1500);
    first.left.assign(expected.left.begin(), expected.left.begin() + 1500);
    first.right.assign(expected.right.begin(), expected.right.begin() + 1500);

    Stereo<float> half(1500);
    half.left.assign(in.left.begin(), in.left.begin() + 1500);
    half.right.assign(in.right.begin(), in.right.begin() + 1500);
    expectSame(render(*instance, half, false, 2), first, "before the state calls");

    // The first round saves before anything was loaded and the second after the loads, so the
    // second shows that loaded bytes are not kept and written out again.
    for (int round = 0; round < 2; ++round) {
        MemoryStream saved;
        EXPECT_EQ(c->vtable->getState(c, saved.stream()), kResultOk);
        EXPECT_EQ(e->vtable->getState(e, saved.stream()), kResultOk);
        EXPECT_TRUE(saved.bytes().empty());
        EXPECT_EQ(saved.writeCalls(), 0u);
        // An empty stream, a large one and an eight-byte one. One stream object goes through all
        // three load calls in turn, so each must succeed wherever the call before left the read
        // position.
        for (const std::vector<unsigned char>& given :
             {std::vector<unsigned char>{}, std::vector<unsigned char>(100000, 0xFF),
              std::vector<unsigned char>{'B', 'R', 'K', 'W', 0, 0, 0, 9}}) {
            MemoryStream loaded(given);
            EXPECT_EQ(c->vtable->setState(c, loaded.stream()), kResultOk);
            EXPECT_EQ(e->vtable->setComponentState(e, loaded.stream()), kResultOk);
            EXPECT_EQ(e->vtable->setState(e, loaded.stream()), kResultOk);
        }
    }
    EXPECT_EQ(c->vtable->getState(c, nullptr), kInvalidArgument);
    EXPECT_EQ(c->vtable->setState(c, nullptr), kInvalidArgument);

    // State calls leave the audio alone: the rest follows on seamlessly.
    half.left.assign(in.left.begin() + 1500, in.left.end());
    half.right.assign(in.right.begin() + 1500, in.right.end());
    second.left.assign(expected.left.begin() + 1500, expected.left.end());
    second.right.assign(expected.right.begin() + 1500, expected.right.end());
    expectSame(render(*instance, half, false, 3), second, "after the state calls");
}

// One expected output, computed once, is compared with several runs of the same input. Each
// activation must bring the processing back to its first state, whatever ran before it on this
// instance or on the other.
TEST(Vst3Plugin, ActivationForgetsThePastAndHostsOrdersWork)
{
    const Stereo<float> in(3000, 60);
    const Stereo<float> expected = engineOutput(in, 1);
    const auto instance = freshInstance();
    const auto other = freshInstance(); // instances share nothing
    ASSERT_TRUE(other->start(48000.0, 1024, kSample32));
    host::Vst3Component* c = instance->component();
    host::Vst3Processor* p = instance->processor();

    // A scanner's order: never activated, then deactivated and stopped.
    EXPECT_EQ(p->vtable->setProcessing(p, 0), kResultOk);
    EXPECT_EQ(c->vtable->setActive(c, 0), kResultOk);
    EXPECT_EQ(c->vtable->setActive(c, 0), kResultOk);
    // Initialised and terminated once more than the host library does.
    EXPECT_EQ(c->vtable->initialize(c, host::vst3HostContext()), kResultOk);
    EXPECT_EQ(c->vtable->terminate(c), kResultOk);

    ASSERT_TRUE(instance->start(44100.0, 1024, kSample32));
    expectSame(render(*instance, in, false, 2), expected, "first run");
    // A restart after an export, on the same thread as the audio, without a
    // new set-up: back to the first state.
    ASSERT_TRUE(instance->restart());
    expectSame(render(*instance, in, true, 3), expected, "after a restart");
    // The result is not compared. The run is here to move the other instance's state on, which
    // would spoil the offline comparison below if the two shared any.
    render(*other, in, true, 2);
    ASSERT_TRUE(instance->restart());
    // An offline block without a new set-up is processed like any other.
    Stereo<float> out(3000);
    // The bus structure takes non-const channel pointers, hence the const_cast. Input and output
    // are separate buffers here, and in is needed unchanged for later comparisons.
    float* inputs[] = {const_cast<float*>(in.left.data()), const_cast<float*>(in.right.data())};
    float* outputs[] = {out.left.data(), out.right.data()};
    AudioBusBuffers inBus{}, outBus{};
    inBus.numChannels = outBus.numChannels = 2;
    inBus.channelBuffers32 = inputs;
    outBus.channelBuffers32 = outputs;
    // One bit per channel, so 3 claims that both outputs are silent. The plug-in must clear the
    // claim, or a host could skip the audio just written.
    outBus.silenceFlags = 3;
    ProcessData data{};
    data.processMode = 2;
    data.symbolicSampleSize = kSample32;
    // Passed as one block although the instance was started with 1024, so the whole 3000 frames
    // must be processed in a single call.
    data.numSamples = 3000;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &inBus;
    data.outputs = &outBus;
    EXPECT_EQ(instance->process(data), kResultOk);
    EXPECT_EQ(outBus.silenceFlags, 0u);
    expectSame(out, expected, "offline");

    // A new rate is set up while inactive and takes effect with activation.
    instance->stop();
    // The reference is made with a multiple of 4 at 192 kHz and of 1 at 44.1 kHz. The runs also
    // switch to 64-bit samples, so the new sample size has to take effect too.
    ASSERT_TRUE(instance->start(192000.0, 1024, kSample64));
    const Stereo<double> wide(3000, 61);
    expectSame(render(*instance, wide, false, 2), engineOutput(wide, 4), "192 kHz");
    // A set-up while active waits for the next activation.
    ProcessSetup setup{0, kSample64, 1024, 44100.0};
    EXPECT_EQ(p->vtable->setupProcessing(p, &setup), kResultOk);
    // Comes after the valid set-up on purpose: the refused call must not discard it, as the
    // restart below still has to come up at 44.1 kHz.
    EXPECT_EQ(p->vtable->setupProcessing(p, nullptr), kInvalidArgument);
    ASSERT_TRUE(instance->restart());
    expectSame(render(*instance, wide, false, 3), engineOutput(wide, 1), "44.1 kHz after the restart");
}

// Feeds process() with malformed or empty blocks and checks the result code, the output memory and
// the silence flags after each. Accepted and refused cases alike must leave all three buffers of
// evidence as they were.
TEST(Vst3Plugin, BadBlocksAreHandledWithoutTouchingMemory)
{
    const auto instance = freshInstance();
    ASSERT_TRUE(instance->start(44100.0, 4096, kSample32));
    // 123.25 is exact in both float and double, so a changed sample can be found by comparing
    // bits.
    const float guard = 123.25f;
    std::vector<float> l(64, guard), r(64, guard), ol(64, guard), orr(64, guard);
    std::vector<double> dl(64, guard), dr(64, guard);
    float* in32[] = {l.data(), r.data()};
    float* out32[] = {ol.data(), orr.data()};
    float* oneNull[] = {ol.data(), nullptr};
    double* in64[] = {dl.data(), dr.data()};
    const auto bus32 = [](std::int32_t channels, float** buffers) {
        AudioBusBuffers bus{};
        bus.numChannels = channels;
        // A recognisable value, so that any write to the flags of a block that produced no audio
        // will show.
        bus.silenceFlags = 0x77;
        bus.channelBuffers32 = buffers;
        return bus;
    };
    AudioBusBuffers bus64{};
    bus64.numChannels = 2;
    bus64.channelBuffers64 = in64;

    // The counts are set apart from the bus structures, so a case can announce no output bus while
    // the pointer to one is still valid. The plug-in has to go by the counts.
    struct Case {
        const char* name;
        AudioBusBuffers in, out;
        std::int32_t inputs, outputs, frames, sampleSize;
        bool nullBuses;
        tresult expected;
    };
    const AudioBusBuffers goodIn = bus32(2, in32), goodOut = bus32(2, out32);
    // Blocks with nothing to write, having no frames, no output bus or no channels, are accepted,
    // since hosts send them in normal use. Blocks whose counts and pointers contradict each other,
    // or whose format does not fit, are invalid.
    const Case cases[] = {
        {"no frames", goodIn, goodOut, 1, 1, 0, kSample32, false, kResultOk},
        {"negative frames", goodIn, goodOut, 1, 1, -5, kSample32, false, kInvalidArgument},
        {"no buses", goodIn, goodOut, 0, 0, 64, kSample32, false, kResultOk},
        {"no output bus", goodIn, goodOut, 1, 0, 64, kSample32, false, kResultOk},
        {"negative bus count", goodIn, goodOut, -1, 1, 64, kSample32, false, kInvalidArgument},
        {"null bus arrays", goodIn, goodOut, 1, 1, 64, kSample32, true, kInvalidArgument},
        {"no channels", bus32(0, nullptr), bus32(0, nullptr), 1, 1, 64, kSample32, false, kResultOk},
        {"mono input", bus32(1, in32), goodOut, 1, 1, 64, kSample32, false, kInvalidArgument},
        {"three output channels", goodIn, bus32(3, out32), 1, 1, 64, kSample32, false, kInvalidArgument},
        {"null channel array", bus32(2, nullptr), goodOut, 1, 1, 64, kSample32, false, kInvalidArgument},
        {"a null channel", goodIn, bus32(2, oneNull), 1, 1, 64, kSample32, false, kInvalidArgument},
        {"unknown sample size", goodIn, goodOut, 1, 1, 64, 2, false, kInvalidArgument},
        {"64-bit input, no 64-bit output", bus64, bus32(2, nullptr), 1, 1, 64, kSample64, false,
         kInvalidArgument},
    };
    for (const Case& t : cases) {
        // Fresh copies for each case, because process() is free to change the buses it gets; t.out
        // keeps the original flags for the comparison below.
        AudioBusBuffers in = t.in, out = t.out;
        ProcessData data{};
        data.symbolicSampleSize = t.sampleSize;
        data.numSamples = t.frames;
        data.numInputs = t.inputs;
        data.numOutputs = t.outputs;
        data.inputs = t.nullBuses ? nullptr : &in;
        data.outputs = t.nullBuses ? nullptr : &out;
        EXPECT_EQ(instance->process(data), t.expected) << t.name;
        for (std::size_t i = 0; i < 64; ++i) {
            ASSERT_EQ(test::bitsOf(ol[i]), test::bitsOf(guard)) << t.name;
            ASSERT_EQ(test::bitsOf(orr[i]), test::bitsOf(guard)) << t.name;
        }
        EXPECT_EQ(out.silenceFlags, t.out.silenceFlags) << t.name;
    }
    EXPECT_EQ(instance->processor()->vtable->process(instance->processor(), nullptr), kInvalidArgument);
    // Refused blocks left no trace: the next good one starts from the first state.
    const Stereo<float> in(500, 62);
    expectSame(render(*instance, in, false, 2), engineOutput(in, 1), "after the refusals");
}

// A host that switches the input bus off gets the clipper's answer to
// silence, never the memory the output buffers held.
TEST(Vst3Plugin, ABlockWithoutInputIsProcessedAsSilence)
{
    // Two ways a host can leave the input out: no input bus at all, with a null bus array, or a
    // bus that is present but has no channels.
    for (const bool noBus : {true, false}) {
        const auto instance = freshInstance();
        ASSERT_TRUE(instance->start(44100.0, 4096, kSample64));
        // Loud, then 700 frames with no input (over several inner pieces), then loud.
        Stereo<double> whole(2100, 63);
        std::fill(whole.left.begin() + 700, whole.left.begin() + 1400, 0.0);
        std::fill(whole.right.begin() + 700, whole.right.begin() + 1400, 0.0);
        const Stereo<double> expected = engineOutput(whole, 1);
        Stereo<double> out(2100);
        // The outputs begin with a loud value, so a plug-in that took their old contents for input
        // in the middle block would give a clearly wrong result.
        std::fill(out.left.begin(), out.left.end(), 123.25);
        std::fill(out.right.begin(), out.right.end(), 123.25);
        for (std::size_t at = 0; at < 2100; at += 700) {
            double* inputs[] = {whole.left.data() + at, whole.right.data() + at};
            double* outputs[] = {out.left.data() + at, out.right.data() + at};
            AudioBusBuffers inBus{}, outBus{};
            inBus.numChannels = at == 700 && !noBus ? 0 : 2;
            inBus.channelBuffers64 = at == 700 && !noBus ? nullptr : inputs;
            outBus.numChannels = 2;
            outBus.channelBuffers64 = outputs;
            outBus.silenceFlags = 3;
            ProcessData data{};
            data.symbolicSampleSize = kSample64;
            data.numSamples = 700;
            data.numInputs = at == 700 && noBus ? 0 : 1;
            data.numOutputs = 1;
            data.inputs = at == 700 && noBus ? nullptr : &inBus;
            data.outputs = &outBus;
            ASSERT_EQ(instance->process(data), kResultOk) << at;
            EXPECT_EQ(outBus.silenceFlags, 0u);
        }
        expectSame(out, expected, noBus ? "no input bus" : "an input bus without channels");
    }
}

// The clip meters are three read-only parameters: described, mapped to
// 0..1 and printed by the controller, reported through the block's output
// changes at its last frame; a host's attempt to set one is accepted and
// changes nothing, and a host that wants no output changes gets its audio.
// Any double a host passes: a normalised answer within 0..1, a plain one
// within the meter's range (the ends beyond them), and not a number taken as
// the default, in the conversions, the texts and the readings after audio
// that is anything but music.
TEST(Vst3Plugin, EveryMeterAnswerStaysInItsRangeWhateverTheValue)
{
    const auto instance = freshInstance();
    host::Vst3Controller* e = instance->controller();
    const auto textOf = [&](std::uint32_t id, double normalised) {
        char16 text[128] = {};
        EXPECT_EQ(e->vtable->getParamStringByValue(e, id, normalised, text), kResultOk);
        return std::u16string(text);
    };
    // Comparisons with NaN are false, so NaN fails here. The sign test also turns down -0.0, which
    // would pass v >= 0.0 and could be printed with a minus sign.
    const auto inUnit = [](double v) { return v >= 0.0 && v <= 1.0 && !std::signbit(v); };
    for (std::int32_t k = 0; k < 3; ++k) {
        ParameterInfo info;
        ASSERT_EQ(e->vtable->getParameterInfo(e, k, &info), kResultOk);
        const std::uint32_t id = info.id;
        // The ends of the range are asked from the plug-in, so the checks hold for each meter
        // without repeating its limits here.
        const double bottom = e->vtable->normalizedParamToPlain(e, id, 0.0);
        const double top = e->vtable->normalizedParamToPlain(e, id, 1.0);
        ASSERT_LT(bottom, top);
        for (const double v : test::awkwardValues()) {
            const std::string what = "meter " + std::to_string(id) + " given " + std::to_string(v);
            // Each value is used twice, as a plain value here and as a normalised one in the next
            // conversion and the text. That is why it is compared below with top and bottom for
            // the first and with 1 and 0 for the second.
            const double normalised = e->vtable->plainParamToNormalized(e, id, v);
            EXPECT_TRUE(inUnit(normalised)) << what << ": normalised " << normalised;
            const double plain = e->vtable->normalizedParamToPlain(e, id, v);
            EXPECT_TRUE(plain >= bottom && plain <= top) << what << ": plain " << plain;
            const std::u16string text = textOf(id, v);
            // True only for NaN, which then skips the four range checks below because its
            // comparisons are all false. Results are compared by bits, so even the sign of a zero
            // has to agree with the default.
            if (v != v) {
                EXPECT_EQ(test::bitsOf(normalised), test::bitsOf(info.defaultNormalizedValue)) << what;
                EXPECT_EQ(test::bitsOf(plain),
                          test::bitsOf(e->vtable->normalizedParamToPlain(e, id, info.defaultNormalizedValue)))
                    << what;
                EXPECT_TRUE(text == textOf(id, info.defaultNormalizedValue)) << what;
            }
            if (v >= top) {
                EXPECT_EQ(normalised, 1.0) << what;
            }
            if (v <= bottom) {
                EXPECT_EQ(test::bitsOf(normalised), test::bitsOf(0.0)) << what;
            }
            if (v >= 1.0) {
                EXPECT_EQ(plain, top) << what;
                EXPECT_TRUE(text == textOf(id, 1.0)) << what;
            }
            if (v <= 0.0) {
                EXPECT_EQ(plain, bottom) << what;
                EXPECT_TRUE(text == textOf(id, 0.0)) << what;
            }
        }
    }

    ASSERT_TRUE(instance->start(44100.0, 4096, kSample64));
    const std::vector<double> values = test::awkwardValues();
    std::vector<double> inL(4096), inR(4096), outL(4096), outR(4096);
    for (std::size_t round = 0; round < values.size(); ++round) {
        for (std::size_t i = 0; i < inL.size(); ++i) {
            // The left channel holds one value for the entire block while the right one steps
            // through the list, starting one place later each round. In round 2 it begins with
            // values[2], then values[3], and wraps at the end. Nothing is reset between rounds, so
            // the meters must also recover from what came before.
            inL[i] = values[round];
            inR[i] = values[(round + i) % values.size()];
        }
        double* inputs[] = {inL.data(), inR.data()};
        double* outputs[] = {outL.data(), outR.data()};
        ASSERT_EQ(instance->process(inputs, outputs, 4096), kResultOk);
        for (const std::uint32_t id : {1u, 2u, 3u}) {
            const double now = e->vtable->getParamNormalized(e, id);
            EXPECT_TRUE(inUnit(now)) << "meter " << id << " reads " << now << " after round " << round;
            double reported = 0.0;
            // A block need not report every meter, so only a value that was reported is checked.
            if (instance->reportedValue(id, reported)) {
                EXPECT_TRUE(inUnit(reported)) << "meter " << id << " reported " << reported;
            }
        }
    }
}

// Checks the meters' descriptions and fixed answers before activation, then runs loud audio and
// compares what the host received with what the controller says, and last sends a block that
// carries no output changes.
TEST(Vst3Plugin, TheMetersAreReadOnlyParametersReportedThroughOutputChanges)
{
    const auto instance = freshInstance();
    host::Vst3Controller* e = instance->controller();
    const struct {
        std::uint32_t id;
        const char16_t* title;
        const char16_t* shortTitle;
        const char16_t* units;
    } meters[] = {{1, u"Clipped", u"Clip", u"%"},
                  {2, u"Max reduction", u"Reduct", u"dB"},
                  {3, u"Output peak", u"Peak", u"dBFS"}};
    for (std::int32_t k = 0; k < 3; ++k) {
        ParameterInfo info;
        std::memset(&info, 0x5a, sizeof info);
        ASSERT_EQ(e->vtable->getParameterInfo(e, k, &info), kResultOk);
        EXPECT_EQ(info.id, meters[k].id);
        EXPECT_EQ(std::u16string(info.title), meters[k].title);
        EXPECT_EQ(std::u16string(info.shortTitle), meters[k].shortTitle);
        EXPECT_EQ(std::u16string(info.units), meters[k].units);
        // Zero steps is how VST 3 marks a continuous parameter.
        EXPECT_EQ(info.stepCount, 0);
        EXPECT_EQ(info.defaultNormalizedValue, 0.0) << "silence reads at the bottom of every range";
        EXPECT_EQ(info.unitId, 0);
        EXPECT_EQ(info.flags, kIsReadOnly) << "not automatable, not hidden";
        EXPECT_EQ(e->vtable->getParamNormalized(e, info.id), 0.0);
        EXPECT_EQ(e->vtable->setParamNormalized(e, info.id, 0.75), kResultOk);
        EXPECT_EQ(e->vtable->getParamNormalized(e, info.id), 0.0) << "setting a meter changes nothing";
        char16 text[128] = {u'x'};
        double value = 0.25;
        // A known meter answers kResultFalse, as its text cannot be turned into a value, while an
        // unknown id gets kInvalidArgument. Either way the caller's value is left alone.
        EXPECT_EQ(e->vtable->getParamValueByString(e, info.id, text, &value), kResultFalse);
        EXPECT_EQ(value, 0.25);
    }
    char16 text[128];
    // Fixed points at the middle of each range: 0.5 stands for 12.50 %, 6 dB and -30.00 dBFS. The
    // 6 dB must convert exactly in both directions, and 600 dB lands on the upper end.
    ASSERT_EQ(e->vtable->getParamStringByValue(e, 1, 0.5, text), kResultOk);
    EXPECT_EQ(std::u16string(text), u"12.50 %");
    ASSERT_EQ(e->vtable->getParamStringByValue(e, 3, 0.5, text), kResultOk);
    EXPECT_EQ(std::u16string(text), u"-30.00 dBFS");
    EXPECT_EQ(e->vtable->normalizedParamToPlain(e, 2, 0.5), 6.0);
    EXPECT_EQ(e->vtable->plainParamToNormalized(e, 2, 6.0), 0.5);
    EXPECT_EQ(e->vtable->plainParamToNormalized(e, 2, 600.0), 1.0) << "clamped to the range";

    ASSERT_TRUE(instance->start(48000.0, 4096, kSample32));
    Stereo<float> in(4800 * 3, 92), out(4800 * 3);
    // Tripling the left channel pushes it well into clipping, so that all three meters have
    // something above zero to show.
    for (float& v : in.left) {
        v *= 3.0f;
    }
    // 14400 frames in blocks of 480 make 30 blocks of 10 ms each at 48 kHz.
    for (std::size_t done = 0; done < in.left.size(); done += 480) {
        float* inputs[] = {in.left.data() + done, in.right.data() + done};
        float* outputs[] = {out.left.data() + done, out.right.data() + done};
        ASSERT_EQ(instance->process(inputs, outputs, 480), kResultOk);
    }
    EXPECT_EQ(instance->misplacedPoints(), 0u);
    for (const auto& m : meters) {
        // Starts outside 0 to 1, so a report that never filled it in could not pass the range
        // checks below.
        double reported = -1.0;
        ASSERT_TRUE(instance->reportedValue(m.id, reported)) << m.id;
        EXPECT_EQ(test::bitsOf(reported), test::bitsOf(e->vtable->getParamNormalized(e, m.id))) << m.id;
        EXPECT_GT(reported, 0.0) << m.id;
        EXPECT_LE(reported, 1.0) << m.id;
    }

    float* inputs[] = {in.left.data(), in.right.data()};
    float* outputs[] = {out.left.data(), out.right.data()};
    AudioBusBuffers inBus{}, outBus{};
    inBus.numChannels = outBus.numChannels = 2;
    inBus.channelBuffers32 = inputs;
    outBus.channelBuffers32 = outputs;
    // Value-initialised, so the pointer to the output changes is null. The block is built by hand
    // for that reason, and the plug-in must check the pointer before it reports a meter.
    ProcessData data{};
    data.symbolicSampleSize = kSample32;
    data.numSamples = 480;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &inBus;
    data.outputs = &outBus;
    EXPECT_EQ(instance->process(data), kResultOk) << "no output changes";
}

} // namespace
} // namespace brinkwall
