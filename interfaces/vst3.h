/*
 * Lets a plug-in and a host call each other through plain records and hand-laid function tables
 * instead of C++ virtual classes. The library's GetFactoryProc hands out the factory, whose
 * createInstance makes objects by class ID and interface ID; queryInterface then leads from one
 * interface of an object to another, with sameUid to match the IDs. A call goes through the
 * pointer's vtable and passes that same pointer as self. The audio processor takes a ProcessSetup
 * before blocks arrive as ProcessData, which carries the buses and the parameter queues. Both
 * sides rely on identical offsets and slot order, so the asserts at the end belong to the
 * contract.
 */
#pragma once

// The VST 3 binary interface, as much of it as a stereo effect with
// read-only parameters and no editor or programs needs: our own declarations of the records,
// the interface tables (one struct of function pointers per interface, in
// slot order), the IDs and the result codes, pinned by static_asserts on
// every target. Natural alignment; no packing.

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
// On 32-bit Windows the called function pops its own arguments, so a table entry without this
// convention would leave the stack wrong after the call. 64-bit Windows compilers accept the word
// and ignore it.
#define VST3_API __stdcall
#define VST3_EXPORT // the .def file names the exports
#else
#define VST3_API
// Keeps the entry points visible to the host's symbol lookup even when the library is built with
// hidden visibility by default.
#define VST3_EXPORT __attribute__((visibility("default")))
#endif

namespace brinkwall::vst3 {

using tresult = std::int32_t;
using TBool = std::uint8_t;
using char16 = char16_t;
using String128 = char16[128];
using SpeakerArrangement = std::uint64_t;

// Windows uses the COM values; every other system the small ones.
#if defined(_WIN32)
inline constexpr tresult kResultOk = 0;
// Not negative, so a COM-style sign test would take it for success; compare with kResultOk
// instead.
inline constexpr tresult kResultFalse = 1;
// The cast keeps the bit pattern and makes the value negative: 0x80004002 becomes -2147467262.
inline constexpr tresult kNoInterface = static_cast<tresult>(0x80004002u);
inline constexpr tresult kInvalidArgument = static_cast<tresult>(0x80070057u);
inline constexpr tresult kNotImplemented = static_cast<tresult>(0x80004001u);
inline constexpr tresult kOutOfMemory = static_cast<tresult>(0x8007000Eu);
#else
inline constexpr tresult kResultOk = 0;
inline constexpr tresult kResultFalse = 1;
// The one negative code in this set. The other failures are small positive numbers, so a test for
// "less than zero" would miss them here.
inline constexpr tresult kNoInterface = -1;
inline constexpr tresult kInvalidArgument = 2;
inline constexpr tresult kNotImplemented = 3;
inline constexpr tresult kOutOfMemory = 6;
#endif
// A yes is zero and a no is 1, the reverse of a C++ bool, so a tresult must be compared by name
// and not used directly as a condition.
inline constexpr tresult kResultTrue = kResultOk;

// A 16-byte class or interface ID, built from its four 32-bit numbers in the
// byte order of this platform (COM GUID order on Windows), so the text form
// is the same everywhere.
struct Uid {
    // Single bytes give the record an alignment of 1 and no padding, so it matches the 16-byte cid
    // arrays in the class records.
    unsigned char bytes[16];
};

constexpr Uid makeUid(std::uint32_t l1, std::uint32_t l2, std::uint32_t l3, std::uint32_t l4)
{
    // Takes the eight bits that start at shift; the mask drops the higher bits before the
    // narrowing cast.
    auto byte = [](std::uint32_t word, int shift) {
        return static_cast<unsigned char>((word >> shift) & 0xFFu);
    };
#if defined(_WIN32)
    // The first number is stored low byte first, and the second as two 16-bit halves, each low
    // byte first; the last two stay high byte first. 0x22888DDB, 0x156E45AE gives DB 8D 88 22 6E
    // 15 AE 45.
    return Uid{{byte(l1, 0), byte(l1, 8), byte(l1, 16), byte(l1, 24), byte(l2, 16), byte(l2, 24), byte(l2, 0),
                byte(l2, 8), byte(l3, 24), byte(l3, 16), byte(l3, 8), byte(l3, 0), byte(l4, 24), byte(l4, 16),
                byte(l4, 8), byte(l4, 0)}};
#else
    // All four numbers are stored high byte first, so the bytes read like the text: 0x22888DDB,
    // 0x156E45AE gives 22 88 8D DB 15 6E 45 AE.
    return Uid{{byte(l1, 24), byte(l1, 16), byte(l1, 8), byte(l1, 0), byte(l2, 24), byte(l2, 16), byte(l2, 8),
                byte(l2, 0), byte(l3, 24), byte(l3, 16), byte(l3, 8), byte(l3, 0), byte(l4, 24), byte(l4, 16),
                byte(l4, 8), byte(l4, 0)}};
#endif
}

// IDs come from hosts at any alignment: compared as bytes.
inline bool sameUid(const unsigned char* id, const Uid& uid)
{
    // Reads up to 16 bytes from id and stops at the first difference, so id must not be null and
    // must point to a whole ID.
    for (std::size_t i = 0; i < sizeof uid.bytes; ++i) {
        if (id[i] != uid.bytes[i]) {
            return false;
        }
    }
    return true;
}

// The same ID as COM's IUnknown. Its first two numbers are zero, so both byte orders give the same
// 16 bytes.
inline constexpr Uid iidFUnknown = makeUid(0x00000000, 0x00000000, 0xC0000000, 0x00000046);
inline constexpr Uid iidPluginBase = makeUid(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);
inline constexpr Uid iidPluginFactory = makeUid(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);
inline constexpr Uid iidPluginFactory2 = makeUid(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);
inline constexpr Uid iidPluginFactory3 = makeUid(0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931);
inline constexpr Uid iidBStream = makeUid(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);
inline constexpr Uid iidComponent = makeUid(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);
inline constexpr Uid iidAudioProcessor = makeUid(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);
inline constexpr Uid iidEditController = makeUid(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);
inline constexpr Uid iidEditController2 = makeUid(0x7F4EFE59, 0xF3204967, 0xAC27A3AE, 0xAFB63038);
inline constexpr Uid iidConnectionPoint = makeUid(0x70A4156F, 0x6E6E4026, 0x989148BF, 0xAA60D8D1);
inline constexpr Uid iidProcessContextRequirements = makeUid(0x2A654303, 0xEF764E3D, 0x95B5FE83, 0x730EF6D0);
inline constexpr Uid iidComponentHandler = makeUid(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);
inline constexpr Uid iidHostApplication = makeUid(0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5);
inline constexpr Uid iidUnitInfo = makeUid(0x3D4BD6B5, 0x913A4FD2, 0xA886E768, 0xA5EB92C1);

inline constexpr std::int32_t kAudio = 0;
inline constexpr std::int32_t kEvent = 1;
// Directions reuse the numbers of the media types above. Calls such as getBusCount take type and
// then direction, both as int32, so swapped arguments still compile.
inline constexpr std::int32_t kInput = 0;
inline constexpr std::int32_t kOutput = 1;
inline constexpr std::int32_t kMain = 0;
inline constexpr std::uint32_t kDefaultActive = 1;
// Value of symbolicSampleSize and of canProcessSampleSize's argument; it also decides which
// pointer of the AudioBusBuffers union is valid.
inline constexpr std::int32_t kSample32 = 0;
inline constexpr std::int32_t kSample64 = 1;
// An arrangement has one bit per speaker, so the number of set bits is the channel count: 0x3 is
// left and right, two channels.
inline constexpr SpeakerArrangement kStereo = 0x3;
// Bit 19 alone, a speaker of its own: mono is one channel but not the left half of kStereo.
inline constexpr SpeakerArrangement kMono = 0x80000;
// The largest int32, given as a class's cardinality to say that the number of instances has no set
// limit.
inline constexpr std::int32_t kManyInstances = 0x7FFFFFFF;
inline constexpr std::int32_t kFactoryUnicode = 16;

// The text fields are fixed arrays that include the terminating zero, so vendor holds at most 63
// characters. They add up to 64 + 256 + 128 = 448, where flags begins.
struct PFactoryInfo {
    char vendor[64];
    char url[256];
    char email[128];
    std::int32_t flags;
};

struct PClassInfo {
    unsigned char cid[16];
    std::int32_t cardinality;
    char category[32];
    char name[64];
};

// Starts with the same fields as PClassInfo, so classFlags follows at 116 and subCategories at
// 120.
struct PClassInfo2 {
    unsigned char cid[16];
    std::int32_t cardinality;
    char category[32];
    char name[64];
    std::uint32_t classFlags;
    char subCategories[128];
    char vendor[64];
    char version[64];
    char sdkVersion[64];
};

// Only name, vendor, version and sdkVersion widen to 16 bits; category and subCategories stay
// 8-bit. The wider name takes 128 bytes, which moves classFlags from 116 to 180.
struct PClassInfoW {
    unsigned char cid[16];
    std::int32_t cardinality;
    char category[32];
    char16 name[64];
    std::uint32_t classFlags;
    char subCategories[128];
    char16 vendor[64];
    char16 version[64];
    char16 sdkVersion[64];
};

struct BusInfo {
    std::int32_t mediaType;
    std::int32_t direction;
    std::int32_t channelCount;
    String128 name;
    std::int32_t busType;
    std::uint32_t flags;
};

struct RoutingInfo {
    std::int32_t mediaType;
    std::int32_t busIndex;
    std::int32_t channel;
};

struct ProcessSetup {
    std::int32_t processMode;
    std::int32_t symbolicSampleSize;
    std::int32_t maxSamplesPerBlock;
    // Follows 12 bytes of integers, so ABIs that align doubles on 8 put four bytes of padding
    // before it.
    double sampleRate;
};

struct AudioBusBuffers {
    std::int32_t numChannels;
    // One bit per channel, lowest bit for channel 0: a stereo bus with both channels silent has
    // 0x3.
    std::uint64_t silenceFlags;
    // Float or double channels, chosen by the block's sample size.
    union {
        float** channelBuffers32;
        double** channelBuffers64;
    };
};

struct ProcessData {
    std::int32_t processMode;
    std::int32_t symbolicSampleSize;
    std::int32_t numSamples;
    // Counts the buses, that is the entries of inputs, not channels; each entry has its own
    // numChannels. numOutputs does the same for outputs.
    std::int32_t numInputs;
    std::int32_t numOutputs;
    AudioBusBuffers* inputs;
    AudioBusBuffers* outputs;
    void* inputParameterChanges;
    // Points to an IParameterChanges, which is declared further down, hence the untyped pointer.
    void* outputParameterChanges;
    void* inputEvents;
    void* outputEvents;
    void* processContext;
};

struct ParameterInfo {
    std::uint32_t id;
    String128 title;
    String128 shortTitle;
    String128 units;
    // Zero means a continuous parameter; otherwise the number of steps, one less than the number
    // of values, so 1 is an on/off switch.
    std::int32_t stepCount;
    double defaultNormalizedValue;
    std::int32_t unitId;
    std::int32_t flags;
};

// Bits for ParameterInfo::flags, combined with |: read-only and hidden together are 2 + 16 = 18.
inline constexpr std::int32_t kCanAutomate = 1;
inline constexpr std::int32_t kIsReadOnly = 2;
inline constexpr std::int32_t kIsHidden = 16;

// An interface pointer points at a pointer to its table.
template <typename Table> struct Interface {
    // With p an interface pointer, a call reads p->vtable->unknown.release(p). An object with
    // several interfaces needs one such pointer for each, and self is the address of the one
    // called through, so a function must work back from there to its object.
    const Table* vtable;
};

// The tables below begin with these three slots, so a pointer to one of those interfaces can also
// be used as an FUnknown pointer.
struct FUnknownTable {
    // By COM rules a successful query hands the caller a reference of its own, to be given back
    // with release.
    tresult(VST3_API* queryInterface)(void* self, const unsigned char* iid, void** object);
    std::uint32_t(VST3_API* addRef)(void* self);
    std::uint32_t(VST3_API* release)(void* self);
};
using FUnknown = Interface<FUnknownTable>;

struct PluginFactoryTable {
    FUnknownTable unknown;
    tresult(VST3_API* getFactoryInfo)(void* self, PFactoryInfo* info);
    std::int32_t(VST3_API* countClasses)(void* self);
    tresult(VST3_API* getClassInfo)(void* self, std::int32_t index, PClassInfo* info);
    tresult(VST3_API* createInstance)(void* self, const unsigned char* cid, const unsigned char* iid,
                                      void** object);
    // The second factory interface adds this slot and the third adds the two after it. Each
    // extends the one before, so a single table can answer all three factory IDs.
    tresult(VST3_API* getClassInfo2)(void* self, std::int32_t index, PClassInfo2* info);
    tresult(VST3_API* getClassInfoUnicode)(void* self, std::int32_t index, PClassInfoW* info);
    tresult(VST3_API* setHostContext)(void* self, FUnknown* context);
};

struct BStreamTable {
    FUnknownTable unknown;
    tresult(VST3_API* read)(void* self, void* buffer, std::int32_t bytes, std::int32_t* bytesRead);
    tresult(VST3_API* write)(void* self, void* buffer, std::int32_t bytes, std::int32_t* bytesWritten);
    tresult(VST3_API* seek)(void* self, std::int64_t position, std::int32_t mode, std::int64_t* result);
    tresult(VST3_API* tell)(void* self, std::int64_t* position);
};
using IBStream = Interface<BStreamTable>;

struct ComponentTable {
    FUnknownTable unknown;
    // initialize and terminate are the slots of the plug-in base interface. They come directly
    // after the unknown slots here and in EditControllerTable, so either table can also answer
    // iidPluginBase.
    tresult(VST3_API* initialize)(void* self, FUnknown* context);
    tresult(VST3_API* terminate)(void* self);
    // Writes 16 raw bytes to classId, in the order makeUid produces.
    tresult(VST3_API* getControllerClassId)(void* self, unsigned char* classId);
    tresult(VST3_API* setIoMode)(void* self, std::int32_t mode);
    std::int32_t(VST3_API* getBusCount)(void* self, std::int32_t type, std::int32_t direction);
    tresult(VST3_API* getBusInfo)(void* self, std::int32_t type, std::int32_t direction, std::int32_t index,
                                  BusInfo* info);
    tresult(VST3_API* getRoutingInfo)(void* self, RoutingInfo* in, RoutingInfo* out);
    tresult(VST3_API* activateBus)(void* self, std::int32_t type, std::int32_t direction, std::int32_t index,
                                   TBool state);
    tresult(VST3_API* setActive)(void* self, TBool state);
    tresult(VST3_API* setState)(void* self, IBStream* state);
    tresult(VST3_API* getState)(void* self, IBStream* state);
};

struct AudioProcessorTable {
    FUnknownTable unknown;
    tresult(VST3_API* setBusArrangements)(void* self, SpeakerArrangement* inputs, std::int32_t inputCount,
                                          SpeakerArrangement* outputs, std::int32_t outputCount);
    tresult(VST3_API* getBusArrangement)(void* self, std::int32_t direction, std::int32_t index,
                                         SpeakerArrangement* arrangement);
    tresult(VST3_API* canProcessSampleSize)(void* self, std::int32_t size);
    std::uint32_t(VST3_API* getLatencySamples)(void* self);
    tresult(VST3_API* setupProcessing)(void* self, ProcessSetup* setup);
    tresult(VST3_API* setProcessing)(void* self, TBool state);
    tresult(VST3_API* process)(void* self, ProcessData* data);
    std::uint32_t(VST3_API* getTailSamples)(void* self);
};

struct EditControllerTable {
    FUnknownTable unknown;
    tresult(VST3_API* initialize)(void* self, FUnknown* context);
    tresult(VST3_API* terminate)(void* self);
    // Takes the state the component wrote with its own getState, so the controller can follow it;
    // setState and getState below handle the controller's separate state.
    tresult(VST3_API* setComponentState)(void* self, IBStream* state);
    tresult(VST3_API* setState)(void* self, IBStream* state);
    tresult(VST3_API* getState)(void* self, IBStream* state);
    std::int32_t(VST3_API* getParameterCount)(void* self);
    tresult(VST3_API* getParameterInfo)(void* self, std::int32_t index, ParameterInfo* info);
    // No length is passed: text is a String128, with room for 127 characters and the zero.
    tresult(VST3_API* getParamStringByValue)(void* self, std::uint32_t id, double value, char16* text);
    tresult(VST3_API* getParamValueByString)(void* self, std::uint32_t id, char16* text, double* value);
    // This and the next two slots return the number itself, so they have no result code to report
    // an unknown id with.
    double(VST3_API* normalizedParamToPlain)(void* self, std::uint32_t id, double value);
    double(VST3_API* plainParamToNormalized)(void* self, std::uint32_t id, double value);
    double(VST3_API* getParamNormalized)(void* self, std::uint32_t id);
    tresult(VST3_API* setParamNormalized)(void* self, std::uint32_t id, double value);
    tresult(VST3_API* setComponentHandler)(void* self, FUnknown* handler);
    // Returning null tells the host that there is no editor view.
    void*(VST3_API* createView)(void* self, const char* name);
};

// The host's list of parameter changes a block sends out, and one
// parameter's queue of points in it. The id goes by pointer.
struct ParamValueQueueTable {
    FUnknownTable unknown;
    std::uint32_t(VST3_API* getParameterId)(void* self);
    std::int32_t(VST3_API* getPointCount)(void* self);
    tresult(VST3_API* getPoint)(void* self, std::int32_t index, std::int32_t* sampleOffset, double* value);
    // sampleOffset counts frames from the start of the block, value is normalized from 0 to 1, and
    // index receives the new point's position.
    tresult(VST3_API* addPoint)(void* self, std::int32_t sampleOffset, double value, std::int32_t* index);
};
using IParamValueQueue = Interface<ParamValueQueueTable>;

struct ParameterChangesTable {
    FUnknownTable unknown;
    std::int32_t(VST3_API* getParameterCount)(void* self);
    IParamValueQueue*(VST3_API* getParameterData)(void* self, std::int32_t index);
    // Returns the queue for the parameter, on which addPoint is then called; index receives the
    // queue's place in the list.
    IParamValueQueue*(VST3_API* addParameterData)(void* self, const std::uint32_t* id, std::int32_t* index);
};
using IParameterChanges = Interface<ParameterChangesTable>;

struct ProcessContextRequirementsTable {
    FUnknownTable unknown;
    std::uint32_t(VST3_API* getProcessContextRequirements)(void* self);
};

struct ConnectionPointTable {
    FUnknownTable unknown;
    tresult(VST3_API* connect)(void* self, void* other);
    tresult(VST3_API* disconnect)(void* self, void* other);
    tresult(VST3_API* notify)(void* self, void* message);
};

struct ComponentHandlerTable {
    FUnknownTable unknown;
    // An edit is bracketed: beginEdit, any number of performEdit calls, then endEdit, all with the
    // same id.
    tresult(VST3_API* beginEdit)(void* self, std::uint32_t id);
    tresult(VST3_API* performEdit)(void* self, std::uint32_t id, double value);
    tresult(VST3_API* endEdit)(void* self, std::uint32_t id);
    tresult(VST3_API* restartComponent)(void* self, std::int32_t flags);
};

struct HostApplicationTable {
    FUnknownTable unknown;
    // name is a String128 supplied by the caller.
    tresult(VST3_API* getName)(void* self, char16* name);
    tresult(VST3_API* createInstance)(void* self, const unsigned char* cid, const unsigned char* iid,
                                      void** object);
};

using GetFactoryProc = FUnknown*(VST3_API*)();

// Layouts measured with the published interface, chosen by ABI, not by
// pointer size: 64-bit (x86-64 and aarch64, Linux and Windows); 32-bit x86
// Linux, which aligns 8-byte members on 4; and the 32-bit ABIs that align
// them on 8 (Windows, ARM EABI).
#if UINTPTR_MAX > 0xFFFFFFFFu
#define BRINKWALL_VST3_LAYOUT(l64, l32i386, l32aligned) (l64)
#elif defined(_WIN32) || defined(__ARM_EABI__)
// Reached only by 32-bit targets, since the pointer-width test comes first: 64-bit Windows also
// defines _WIN32 but takes l64.
#define BRINKWALL_VST3_LAYOUT(l64, l32i386, l32aligned) (l32aligned)
#elif defined(__i386__)
#define BRINKWALL_VST3_LAYOUT(l64, l32i386, l32aligned) (l32i386)
#else
#error "no VST 3 layout known for this ABI"
#endif

static_assert(sizeof(char16) == 2 && sizeof(TBool) == 1 && sizeof(Uid) == 16, "basic types");
static_assert(sizeof(PFactoryInfo) == 452 && offsetof(PFactoryInfo, flags) == 448, "factory info");
static_assert(sizeof(PClassInfo) == 116 && offsetof(PClassInfo, name) == 52, "class info");
static_assert(sizeof(PClassInfo2) == 440 && offsetof(PClassInfo2, subCategories) == 120 &&
                  offsetof(PClassInfo2, sdkVersion) == 376,
              "class info 2");
static_assert(sizeof(PClassInfoW) == 696 && offsetof(PClassInfoW, classFlags) == 180 &&
                  offsetof(PClassInfoW, sdkVersion) == 568,
              "unicode class info");
static_assert(sizeof(BusInfo) == 276 && offsetof(BusInfo, busType) == 268 && offsetof(BusInfo, flags) == 272,
              "bus info");
static_assert(sizeof(RoutingInfo) == 12, "routing info");
// Three int32 fields end at 12. i386 Linux puts the double right there, for a size of 20; the
// others move it to 16, for 24.
static_assert(sizeof(ProcessSetup) == BRINKWALL_VST3_LAYOUT(24, 20, 24) &&
                  offsetof(ProcessSetup, sampleRate) == BRINKWALL_VST3_LAYOUT(16, 12, 16),
              "process set-up");
// With 8-byte alignment on a 32-bit target the pointer ends at 20, and tail padding brings the
// size to 24, which sets the stride of the bus arrays.
static_assert(sizeof(AudioBusBuffers) == BRINKWALL_VST3_LAYOUT(24, 16, 24) &&
                  offsetof(AudioBusBuffers, silenceFlags) == BRINKWALL_VST3_LAYOUT(8, 4, 8) &&
                  offsetof(AudioBusBuffers, channelBuffers32) == BRINKWALL_VST3_LAYOUT(16, 12, 16) &&
                  offsetof(AudioBusBuffers, channelBuffers64) == BRINKWALL_VST3_LAYOUT(16, 12, 16),
              "audio bus buffers");
// There are no 8-byte members, so both 32-bit layouts agree: five integers and seven pointers, 48
// bytes. On 64-bit the integers end at 20 and the pointers start at 24.
static_assert(sizeof(ProcessData) == BRINKWALL_VST3_LAYOUT(80, 48, 48) &&
                  offsetof(ProcessData, inputs) == BRINKWALL_VST3_LAYOUT(24, 20, 20) &&
                  offsetof(ProcessData, outputs) == BRINKWALL_VST3_LAYOUT(32, 24, 24) &&
                  offsetof(ProcessData, processContext) == BRINKWALL_VST3_LAYOUT(72, 44, 44),
              "process data");
// One set of numbers fits every ABI, because the double lands on 776, already a multiple of 8.
static_assert(sizeof(ParameterInfo) == 792 && offsetof(ParameterInfo, shortTitle) == 260 &&
                  offsetof(ParameterInfo, units) == 516 && offsetof(ParameterInfo, stepCount) == 772 &&
                  offsetof(ParameterInfo, defaultNormalizedValue) == 776 &&
                  offsetof(ParameterInfo, unitId) == 784 && offsetof(ParameterInfo, flags) == 788,
              "parameter info");
// Slot counts: a table is its interface's methods in order and nothing else.
static_assert(sizeof(ParamValueQueueTable) == 7 * sizeof(void*), "queue slots");
static_assert(sizeof(ParameterChangesTable) == 6 * sizeof(void*), "changes slots");
// Three unknown slots plus seven of the factory's own.
static_assert(sizeof(PluginFactoryTable) == 10 * sizeof(void*), "factory slots");
static_assert(sizeof(ComponentTable) == 14 * sizeof(void*), "component slots");
static_assert(sizeof(AudioProcessorTable) == 11 * sizeof(void*), "processor slots");
static_assert(sizeof(EditControllerTable) == 18 * sizeof(void*), "controller slots");
static_assert(sizeof(BStreamTable) == 7 * sizeof(void*), "stream slots");
// A count does not notice two slots that changed places, so a few positions are pinned as well:
// process comes after three unknown slots and six others, at index 9.
static_assert(offsetof(AudioProcessorTable, process) == 9 * sizeof(void*), "process slot");
static_assert(offsetof(EditControllerTable, createView) == 17 * sizeof(void*), "view slot");
static_assert(offsetof(ComponentTable, getState) == 13 * sizeof(void*), "component state slot");

} // namespace brinkwall::vst3
