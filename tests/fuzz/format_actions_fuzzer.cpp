// Coverage-guided fuzzing of the CLAP, VST 3, LV2 and LADSPA builds: the
// first byte of an input picks the format and the frame loop the module runs (each
// forced in turn through the fuzz build's hook), the rest is a sequence of
// host actions on the module's records: activation at any rate, starts and
// stops in any order, blocks of any length and sample bits in every buffer
// layout (overlapping ones included), the counts, channels and null buffers
// a careless host hands over, any floating-point mode, state streams that
// come in pieces or fail, every extension and entry point, the meters'
// answers for any id and value, destroy and make again. Every answer is
// checked against the documented one, and every block against the engine's
// reference (fuzz_model.h) bit for bit, meters included; every buffer and text
// the host hands over is exactly as large as it says.
//   build/fuzz/bin/format_actions_fuzzer -max_total_time=3600 build/fuzz/format-corpus
//   tests/fuzz/format-corpus
#include "formats/formats.h"
#include "fuzz_model.h"
#include "host/clap_instance.h"
#include "host/vst3_instance.h"
#include "identity/identity.h"
#include "interfaces/ladspa.h"
#include "product/meter_scale.h"

#include <lv2/core/lv2.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace brinkwall;
using fuzz::expect;
using fuzz::Layout;
using fuzz::Model;
using fuzz::Reader;
using fuzz::sameBits;

// The handles below are filled once by LLVMFuzzerInitialize and serve the whole process, while
// plug-in instances are made afresh inside each input. The seed mirrors are global for the same
// reason: a module's own generator runs on from one input to the next, and its mirror has to keep
// step with it.
std::shared_ptr<const host::ClapLibrary> clapLibrary;
std::shared_ptr<const host::Vst3Module> vst3Module;
// Filled by firstEffectClass at start-up. It is the class id that instances are made from, and the
// one that the factory's class information is later compared with.
vst3::Uid vst3Class{};
const LV2_Descriptor* lv2 = nullptr;
LV2_Descriptor_Function lv2Entry = nullptr;
std::string lv2Bundle;
const LADSPA_Descriptor* ladspa = nullptr;
LADSPA_Descriptor_Function ladspaEntry = nullptr;
// One hook per module, as each holds its own choice of loop. LLVMFuzzerTestOneInput sets the hook
// before the first instance of an input is made, so a choice left by an earlier input does not
// carry over.
fuzz::ForceLoop clapLoop, vst3Loop, lv2Loop, ladspaLoop;
// One per module: each draws its instances' seeds from its own generator.
fuzz::SeedMirror clapSeeds, vst3Seeds, lv2Seeds, ladspaSeeds;

// The largest maximum block length that clapActions declares at activation. Blocks are drawn on
// their own and may run up to 63 frames past it, so the module is also given blocks longer than
// the host promised.
constexpr std::uint32_t most = 4096;

// A count a host passes, as the length of the array it hands with it.
std::size_t lengthOf(std::int32_t count)
{
    // A count of 0 or below gives length 0. A host count of -1 is therefore passed on as it is,
    // with an empty array beside it, instead of wrapping to a huge size in the cast.
    return count > 0 ? static_cast<std::size_t>(count) : 0;
}

// A block's length: mostly up to `most` (and a little past), the kernels'
// edges (tiles, density windows) well inside.
std::uint32_t framesFrom(Reader& in)
{
    // The remainder runs from 0 to 4159, so empty blocks and blocks a little over `most` both
    // occur. With 4160 as the two-byte value the result is 0 frames, and with 4159 it is 4159.
    return static_cast<std::uint32_t>(in.bits(2) % (most + 64));
}

// A host's rate: the usual ones (each a rate multiple, and a window of
// its own), or any bits.
double rateFrom(Reader& in)
{
    // The last two entries are a rate of zero and one far above real hardware, so the fallback for
    // a rate the engine has no sensible use for is tried often and not left to chance bits.
    static constexpr double usual[] = {44100.0,  48000.0,  88200.0, 96000.0, 176400.0, 192000.0,
                                       384000.0, 705600.0, 22050.0, 8000.0,  0.0,      1.0e9};
    const std::uint8_t pick = in.byte();
    // The first 192 byte values share the twelve rates evenly, 16 each: 0, 12 and 24 all give
    // 44100. The other 64 take a raw double from the input, which may be negative, infinite or not
    // a number.
    return pick < 192 ? usual[pick % 12] : in.float64();
}

// A value a host hands a parameter call: the edges (not-a-number,
// infinities, zeros of both signs, the smallest and largest), a plain or
// normalised value, or any bits.
double valueFrom(Reader& in)
{
    static constexpr double edges[] = {std::numeric_limits<double>::quiet_NaN(),
                                       -std::numeric_limits<double>::quiet_NaN(),
                                       std::numeric_limits<double>::infinity(),
                                       -std::numeric_limits<double>::infinity(),
                                       0.0,
                                       -0.0,
                                       std::numeric_limits<double>::denorm_min(),
                                       std::numeric_limits<double>::max(),
                                       std::numeric_limits<double>::lowest(),
                                       1.0,
                                       0.5};
    // One byte chooses the class of value and, for the edges, also the entry: 12 gives edges[1],
    // the negative not-a-number. A quarter of the byte values reach the edges.
    const std::uint8_t pick = in.byte();
    if (pick < 64) {
        return edges[pick % 11];
    }
    // Dividing by 65536 turns a whole number into a finite fraction from -32768 up to just under
    // 32768, the range where ordinary readings lie. Raw doubles would seldom land there, as most
    // bit patterns are very large or very small.
    return pick < 160 ? static_cast<double>(in.int32()) / 65536.0 : in.float64();
}

// Owns the pointer array alone. The samples belong to the Layout whose pointers are copied in, so
// that Layout has to outlive the array.
template <typename Sample> using Channels = std::unique_ptr<Sample*[]>;

// An array of exactly `count` channel pointers: the layout's two, then
// spares; with `oneNull`, the second is null.
template <typename Sample> Channels<Sample> channels(Sample* const* pair, std::uint32_t count, bool oneNull)
{
    // The array is allocated at its exact length, 0 included, so a module that trusts two channels
    // and reads past a shorter array leaves the allocation.
    Channels<Sample> array(new Sample*[count]);
    for (std::uint32_t c = 0; c < count; ++c) {
        // Spare channels repeat the pair: with a count of 3 the third pointer is the first channel
        // again. A module that wrongly used it would therefore change samples that the comparison
        // looks at.
        array[c] = pair[c % 2];
    }
    // The null goes into the second place. Callers that want the first channel null swap the two
    // entries afterwards, which is possible because the null-channel faults keep a count of 2.
    if (oneNull && count > 1) {
        array[1] = nullptr;
    }
    return array;
}

// ---------------------------------------------------------------- CLAP

// The host's output list: it takes or refuses each event as the input says,
// and checks every event's form.
struct ClapEvents {
    // Its context pointer is this object's own address, set in the constructor. A ClapEvents must
    // therefore stay where it was built: a copy would still log into the first one.
    clap_output_events list;
    // One bit per event, lowest first, repeating after 32 events: a value of 5 refuses the first
    // and the third and takes the second.
    std::uint32_t refusals = 0;
    // The length of the block being processed, needed by push to check that an event lies on the
    // last frame.
    std::uint32_t frames = 0;
    struct Pushed {
        clap_id id;
        double value;
        bool taken;
    };
    std::vector<Pushed> pushed;

    explicit ClapEvents(std::uint32_t refuse, std::uint32_t blockFrames)
        : list{this, push}, refusals(refuse), frames(blockFrames)
    {
    }

    // Called by the module during process. It checks the form of the event, logs it with the
    // answer given, and leaves the judgement of ids and values to expectClapEvents, which runs
    // after the model has processed the same block.
    static bool CLAP_ABI push(const clap_output_events* list, const clap_event_header* header)
    {
        auto& self = *static_cast<ClapEvents*>(list->ctx);
        // The size is checked before the copy below, as the module hands over a bare header and
        // the copy reads a whole parameter event behind it.
        expect(header && header->size == sizeof(clap_event_param_value), "CLAP event of the wrong size");
        clap_event_param_value event;
        std::memcpy(&event, header, sizeof event);
        // The time is compared as time + 1 with the block length, so a 480-frame block demands
        // time 479. Note, port, channel and key must all be -1, CLAP's wildcard, because a meter
        // belongs to the whole plug-in and not to a note.
        expect(event.header.time + 1 == self.frames && event.header.space_id == CLAP_CORE_EVENT_SPACE_ID &&
                   event.header.type == CLAP_EVENT_PARAM_VALUE &&
                   event.header.flags == CLAP_EVENT_DONT_RECORD && event.note_id == -1 &&
                   event.port_index == -1 && event.channel == -1 && event.key == -1,
               "CLAP meter event not at the block's last frame or not in the documented form");
        // The number of events logged so far is this event's index, so the answer has to be worked
        // out before the event is appended.
        const bool taken = (self.refusals >> (self.pushed.size() % 32) & 1) == 0;
        self.pushed.push_back({event.param_id, event.value, taken});
        return taken;
    }
};

// One plug-in instance and the model that shadows it. Whatever changes the module's state, such as
// a rate, a reset or a processed block, must be done to both, or the next comparison fails.
struct Clap {
    std::unique_ptr<host::ClapInstance> instance;
    std::unique_ptr<Model> model;

    void make()
    {
        // The old instance is destroyed before the new one is created, so the two do not exist
        // side by side here.
        instance.reset();
        instance = host::ClapInstance::create(clapLibrary, product::clapId);
        expect(instance != nullptr, "CLAP create_plugin or init refused");
        // Exactly one model is built for each instance made, in the same order, since building it
        // draws from the mirror what the instance drew from the module's generator. One model too
        // many or too few would put every later comparison for this module out of step.
        model.reset(new Model(clapSeeds));
    }
    const clap_plugin* plugin() const { return instance->plugin(); }
};

// What a changed meter must tell the host after a block, in order.
void expectClapEvents(Model& model, const ClapEvents& events, bool listed)
{
    std::size_t next = 0;
    // Without a usable list the loop does not run at all, `next` stays 0, and the last check then
    // demands that nothing was logged. The told values stay as they were.
    for (int k = 0; k < meterCount && listed; ++k) {
        if (!model.toBeTold(k)) {
            continue;
        }
        const float reading = model.meter.reading(k);
        // The bounds test comes first, so a missing event fails the check instead of reading past
        // the log. Values are compared by their bits after widening the float reading to double,
        // with no tolerance.
        expect(next < events.pushed.size() && events.pushed[next].id == product::meters[k].id &&
                   sameBits(events.pushed[next].value, static_cast<double>(reading)),
               "CLAP meter events differ from the model's changed readings");
        // Only an event the host took moves the told value on. After a refusal the model still
        // holds the older value, as the host has not learned the new reading.
        if (events.pushed[next].taken) {
            model.told[k] = reading;
        }
        ++next;
    }
    // Catches surplus events: with two changed meters and three events logged, `next` ends at 2
    // and the check fails.
    expect(next == events.pushed.size(), "CLAP sent a meter event for a reading that did not change");
}

// What a careless host gets wrong in a block, one thing at a time (most
// blocks are right).
enum class ClapFault {
    none,
    inChannels,    // an input bus of 0, 1 or 3 channels
    outChannels,   // an output bus of 0, 1 or 3 channels
    noInputBus,    // a count of 0
    noOutputBus,   //
    twoInputBuses, // a second bus, which an effect of one bus ignores
    twoOutputBuses,
    nullInputs, // a count of 1 and no array
    nullOutputs,
    noInputData, // no channels of the block's size
    noOutputData,
    nullInChannel, // one channel pointer null
    nullOutChannel,
    otherSizeIn, // the other sample size on one bus as well
    otherSizeOut,
    noEvents,      // no output list, or one without try_push
    refusedEvents, // a list that refuses some events
    // The number of faults, used as the divisor when one is drawn. New faults go before it, but
    // adding one shifts which fault the bytes of stored inputs select.
    faults
};

// Runs one block through the module and through the model and compares status, events and samples.
// The steps are: draw the shape, build the host's records with at most one fault, call process,
// work out the documented answer from those records, and run the model only if the block should
// have been processed.
template <typename Sample> void clapBlock(Clap& clap, Reader& in)
{
    const std::uint8_t shape = in.byte();
    // Shapes below 128 are correct blocks. The rest are reduced by the 17 enumerators: 128 gives
    // 9, a block without input data, while 136 gives 0 and is one more correct block.
    const auto fault = static_cast<ClapFault>(shape < 128 ? 0 : shape % static_cast<int>(ClapFault::faults));
    const std::uint32_t frames = framesFrom(in);
    Layout<Sample> host(in, frames, in.byte() % Layout<Sample>::kinds);
    // Copied before the module runs, so the reference starts from the same samples. The module
    // writes only into `host`, the model only into this copy.
    Layout<Sample> model(host);
    const std::uint8_t odd = in.byte(); // the value of the fault
    // Gives 0, 1 or 3 channels and skips the correct 2: an `odd` of 3 gives 0, 4 gives 1 and 5
    // gives 3.
    const std::uint32_t wrongCount = odd % 3 == 2 ? 3 : odd % 3;
    const std::uint32_t inChannels = fault == ClapFault::inChannels ? wrongCount : 2;
    const std::uint32_t outChannels = fault == ClapFault::outChannels ? wrongCount : 2;
    auto inArray = channels(host.inputs, inChannels, fault == ClapFault::nullInChannel);
    auto outArray = channels(host.outputs, outChannels, fault == ClapFault::nullOutChannel);
    if (fault == ClapFault::nullInChannel && odd & 1) {
        // Moves the null from the second channel to the first, so that both positions are tried.
        // The array has two entries here, since this fault leaves the channel count at 2.
        std::swap(inArray[0], inArray[1]);
    }
    if (fault == ClapFault::nullOutChannel && odd & 1) {
        std::swap(outArray[0], outArray[1]);
    }
    // The other sample size beside the block's own, on one bus only: the
    // size both buses share is still the block's.
    double* spareDouble[2] = {nullptr, nullptr};
    float* spareFloat[2] = {nullptr, nullptr};
    const std::uint32_t inBuses = fault == ClapFault::noInputBus      ? 0
                                  : fault == ClapFault::twoInputBuses ? 2
                                                                      : 1;
    const std::uint32_t outBuses = fault == ClapFault::noOutputBus      ? 0
                                   : fault == ClapFault::twoOutputBuses ? 2
                                                                        : 1;
    std::unique_ptr<clap_audio_buffer[]> inBus(new clap_audio_buffer[inBuses]);
    std::unique_ptr<clap_audio_buffer[]> outBus(new clap_audio_buffer[outBuses]);
    for (std::uint32_t b = 0; b < inBuses; ++b) {
        inBus[b] = clap_audio_buffer{nullptr, nullptr, inChannels, 0, 0};
    }
    for (std::uint32_t b = 0; b < outBuses; ++b) {
        // The constant mask starts with bits set because the module has to clear it: a stale mask
        // would tell the host that the new output is constant. Starting from zero could not show
        // whether it was cleared.
        outBus[b] = clap_audio_buffer{nullptr, nullptr, outChannels, 0, 0xFFFF};
    }
    // A second bus, where there is one, keeps null data pointers in both sizes, so a module that
    // used it instead of ignoring it would have nothing to read or write.
    if (inBuses > 0) {
        Sample** own = fault == ClapFault::noInputData ? nullptr : inArray.get();
        const bool other = fault == ClapFault::otherSizeIn;
        // The choice is made at compile time because `own` is a float** or a double**, and the
        // assignment to the field of the other size would not compile.
        if constexpr (sizeof(Sample) == 4) {
            inBus[0].data32 = own;
            inBus[0].data64 = other ? spareDouble : nullptr;
        } else {
            inBus[0].data64 = own;
            inBus[0].data32 = other ? spareFloat : nullptr;
        }
    }
    if (outBuses > 0) {
        Sample** own = fault == ClapFault::noOutputData ? nullptr : outArray.get();
        const bool other = fault == ClapFault::otherSizeOut;
        if constexpr (sizeof(Sample) == 4) {
            outBus[0].data32 = own;
            outBus[0].data64 = other ? spareDouble : nullptr;
        } else {
            outBus[0].data64 = own;
            outBus[0].data32 = other ? spareFloat : nullptr;
        }
    }
    ClapEvents events(fault == ClapFault::refusedEvents ? static_cast<std::uint32_t>(in.bits(1)) : 0, frames);
    if (fault == ClapFault::noEvents && odd & 1) {
        events.list.try_push = nullptr;
    }
    const bool listed = fault != ClapFault::noEvents;
    const bool told = listed && events.list.try_push;
    clap_process process{};
    process.steady_time = -1;
    process.frames_count = frames;
    process.audio_inputs = fault == ClapFault::nullInputs ? nullptr : inBus.get();
    process.audio_outputs = fault == ClapFault::nullOutputs ? nullptr : outBus.get();
    process.audio_inputs_count = inBuses;
    process.audio_outputs_count = outBuses;
    process.out_events = listed ? &events.list : nullptr;
    // The floating-point mode is drawn last, just before the call. Only the call runs inside
    // around(); the reference below is worked out outside it, so the module's result must not
    // depend on the mode its host left set.
    fuzz::HostMode mode(in);
    const std::int32_t result = mode.around([&] { return clap.plugin()->process(clap.plugin(), &process); });

    // The documented answer for this block.
    bool processed = false;
    std::int32_t expected = CLAP_PROCESS_CONTINUE;
    // An empty block is answered with continue, whatever is wrong with its buses. With at least
    // one frame the answer starts as an error and becomes continue only when the whole set of
    // conditions below holds.
    if (frames > 0) {
        expected = CLAP_PROCESS_ERROR;
        if (inBuses >= 1 && outBuses >= 1 && process.audio_inputs && process.audio_outputs &&
            inChannels == 2 && outChannels == 2) {
            // Checked before the sample pointers are: the mask must be cleared once both first
            // buses have two channels, even if the block is then refused for missing data or a
            // null channel.
            expect(outBus[0].constant_mask == 0, "CLAP left the output's constant mask set");
            const bool bothOwn = sizeof(Sample) == 4 ? inBus[0].data32 && outBus[0].data32
                                                     : inBus[0].data64 && outBus[0].data64;
            // The other size on one bus does not matter here, as only the block's own size is
            // looked for on both buses. The channel arrays may be indexed because both counts are
            // 2 at this point.
            processed = bothOwn && inArray[0] && inArray[1] && outArray[0] && outArray[1];
            expected = processed ? CLAP_PROCESS_CONTINUE : CLAP_PROCESS_ERROR;
        }
    }
    expect(result == expected, "CLAP process gave the wrong status");
    if (processed) {
        // The model moves on only for blocks that should be processed. If the module changed its
        // state while refusing a block, the two would differ from the next good block onwards.
        clap.model->process(model.inputs[0], model.inputs[1], model.outputs[0], model.outputs[1], frames);
        expectClapEvents(*clap.model, events, told);
    } else {
        expect(events.pushed.empty(), "CLAP told meters after a refused or empty block");
    }
    // For a refused block the model's copy is still as it was before the call, so the same
    // comparison proves that no sample was written.
    fuzz::expectSame(host, model,
                     processed ? "CLAP output differs from the engine's reference"
                               : "CLAP touched the buffers of a block it refused");
}

// A stream that takes or gives at most `piece` bytes per call and fails at
// call `failAt` (0: never).
struct ClapStream {
    std::vector<unsigned char> bytes;
    // `at` is the read position and `piece` the most bytes moved per call. `piece` has to be at
    // least 1, since a read that returns 0 means the end of the stream.
    std::size_t at = 0, piece = 1;
    int calls = 0, failAt = 0;

    static std::int64_t CLAP_ABI write(const clap_ostream* stream, const void* buffer, std::uint64_t size)
    {
        auto& self = *static_cast<ClapStream*>(stream->ctx);
        // Calls are counted from 1, so a failAt of 0 matches none. Only that one call fails and
        // the next would work again, which shows up a module that carries on after an error
        // instead of giving up.
        if (++self.calls == self.failAt) {
            return -1;
        }
        const std::size_t n = size < self.piece ? static_cast<std::size_t>(size) : self.piece;
        const auto* from = static_cast<const unsigned char*>(buffer);
        self.bytes.insert(self.bytes.end(), from, from + n);
        return static_cast<std::int64_t>(n);
    }
    static std::int64_t CLAP_ABI read(const clap_istream* stream, void* buffer, std::uint64_t size)
    {
        auto& self = *static_cast<ClapStream*>(stream->ctx);
        if (++self.calls == self.failAt) {
            return -1;
        }
        // The amount is the smallest of what is left, the piece and the size asked for. At the end
        // of the bytes it is 0, which tells the reader that the stream is finished.
        std::size_t n = self.bytes.size() - self.at;
        n = n < self.piece ? n : self.piece;
        n = n < size ? n : static_cast<std::size_t>(size);
        std::memcpy(buffer, self.bytes.data() + self.at, n);
        self.at += n;
        return static_cast<std::int64_t>(n);
    }
};

// The complete CLAP state: save has to write exactly these eight bytes, and load has to accept
// exactly these and nothing longer.
constexpr unsigned char clapMarker[8] = {'B', 'R', 'K', 'W', 0, 0, 0, 1};

void clapState(Clap& clap, Reader& in)
{
    const auto* state = clap.instance->extension<clap_plugin_state>(CLAP_EXT_STATE);
    expect(state != nullptr, "CLAP offers no state extension");
    ClapStream stream;
    // Pieces run from 1 to 10 bytes, so the eight-byte marker arrives in anything from eight calls
    // to one. The failing call is 0 to 11, where 0 means none and the high values often lie beyond
    // the last call made.
    stream.piece = 1 + in.byte() % 10;
    stream.failAt = in.byte() % 12;
    if (in.byte() & 1) {
        const clap_ostream out{&stream, ClapStream::write};
        const bool saved = state->save(clap.plugin(), &out);
        // The number of write calls for the marker, rounded up. With pieces of 3 it is (8 + 2) / 3
        // = 3, for 3, 3 and 2 bytes. A failure planned for call 4 is then not reached, and the
        // save must succeed.
        const int needed = static_cast<int>((sizeof clapMarker + stream.piece - 1) / stream.piece);
        const bool fails = stream.failAt > 0 && stream.failAt <= needed;
        expect(saved == !fails, "CLAP state save answered wrong for its stream");
        expect(fails || (stream.bytes.size() == sizeof clapMarker &&
                         std::memcmp(stream.bytes.data(), clapMarker, sizeof clapMarker) == 0),
               "CLAP saved other bytes than its marker");
        expect(!state->save(clap.plugin(), nullptr), "CLAP saved into no stream");
        return;
    }
    // The marker, spoiled or not, or any bytes.
    const std::uint8_t kind = in.byte();
    // Starts from the correct marker and may spoil it: one byte replaced, the length changed to 0
    // to 11, or up to 23 free bytes. A replaced byte may happen to equal the old one, which is why
    // the expected answer is worked out from the bytes and not from `kind`.
    stream.bytes.assign(clapMarker, clapMarker + sizeof clapMarker);
    if (kind % 4 == 1) {
        stream.bytes[in.byte() % 8] = in.byte();
    } else if (kind % 4 == 2) {
        stream.bytes.resize(in.byte() % 12, in.byte());
    } else if (kind % 4 == 3) {
        stream.bytes.resize(in.byte() % 24);
        for (auto& b : stream.bytes) {
            b = in.byte();
        }
    }
    const clap_istream from{&stream, ClapStream::read};
    const bool loaded = state->load(clap.plugin(), &from);
    // What the documented rule takes: exactly the marker of version 1, read
    // whole without an error.
    std::size_t have = 0;
    bool failed = false;
    // Replays the reads of a loader that asks for nine bytes, one more than the marker, so that a
    // longer stream is noticed. With pieces of 4 and the exact marker the calls give 4, 4 and 0
    // bytes. If call 3 fails, the load must be refused although all eight bytes had arrived.
    for (int call = 1; have < sizeof clapMarker + 1; ++call) {
        if (call == stream.failAt) {
            failed = true;
            break;
        }
        std::size_t n = stream.bytes.size() - have;
        n = n < stream.piece ? n : stream.piece;
        // Limits the amount to what such a loader still wants. With pieces of 10 and a stream of
        // 12 bytes the first call gives 9, the loop ends, and 9 is not the marker's length.
        n = n < sizeof clapMarker + 1 - have ? n : sizeof clapMarker + 1 - have;
        if (n == 0) {
            break;
        }
        have += n;
    }
    // The length is tested before the comparison, so memcmp runs only when the stream really holds
    // eight bytes.
    const bool good = !failed && have == sizeof clapMarker &&
                      std::memcmp(stream.bytes.data(), clapMarker, sizeof clapMarker) == 0;
    expect(loaded == good, "CLAP state load answered wrong");
    expect(!state->load(clap.plugin(), nullptr), "CLAP loaded from no stream");
}

void clapParams(Clap& clap, Reader& in)
{
    const auto* params = clap.instance->extension<clap_plugin_params>(CLAP_EXT_PARAMS);
    expect(params != nullptr, "CLAP offers no params extension");
    const clap_plugin* plugin = clap.plugin();
    expect(params->count(plugin) == meterCount, "CLAP params count is not the meters'");
    const std::uint8_t pick = in.byte();
    // Mostly small numbers from 0 to 5, close to the meters' own, and now and then four free
    // bytes. The same number serves as a table index for get_info and as a parameter id for the
    // other calls.
    const auto id = static_cast<clap_id>(pick < 240 ? pick % 6 : in.bits(4));
    // Negative when no meter has this id. The checks below use that sign to tell a known parameter
    // from an unknown one.
    const int meter = meterWithId(id);
    switch (in.byte() % 5) {
    case 0: {
        std::unique_ptr<clap_param_info> info(new clap_param_info);
        // Filled with a pattern so that a field the module forgets to set does not pass as zero or
        // as an empty string.
        std::memset(info.get(), 0xA5, sizeof *info);
        const bool given = in.byte() & 1;
        const bool got = params->get_info(plugin, id, given ? info.get() : nullptr);
        // get_info takes an index and not an id, so validity is judged against the meter count
        // here, while the other calls go by the id lookup.
        expect(got == (id < meterCount && given), "CLAP param info answered wrong");
        if (got) {
            const product::MeterIdentity& m = product::meters[id];
            expect(info->id == m.id && info->flags == CLAP_PARAM_IS_READONLY && info->cookie == nullptr &&
                       std::strcmp(info->name, m.name) == 0 && info->module[0] == '\0' &&
                       sameBits(info->min_value, m.minimum) && sameBits(info->max_value, m.maximum) &&
                       sameBits(info->default_value, m.rest),
                   "CLAP param info differs from the meter's identity");
        }
        break;
    }
    case 1: {
        std::unique_ptr<double> value(new double(-7.0));
        const bool given = in.byte() & 1;
        const bool got = params->get_value(plugin, id, given ? value.get() : nullptr);
        expect(got == (meter >= 0 && given), "CLAP get_value answered wrong");
        expect(!got || sameBits(*value, static_cast<double>(clap.model->meter.reading(meter))),
               "CLAP meter value differs from the model's reading");
        break;
    }
    case 2: {
        // From 0 to 39 characters, so no room at all, room for the terminator alone, and texts
        // that are cut short all occur.
        const std::size_t capacity = in.byte() % 40;
        auto text = fuzz::room<char>(capacity, 'q');
        const bool given = in.byte() & 1;
        const double value = valueFrom(in);
        fuzz::HostMode mode(in);
        const bool written = mode.around([&] {
            return params->value_to_text(plugin, id, value, given ? text.get() : nullptr,
                                         static_cast<std::uint32_t>(capacity));
        });
        expect(written == (meter >= 0 && given && capacity > 0), "CLAP value_to_text answered wrong");
        if (written) {
            const std::string full = fuzz::meterTextFor(meter, value);
            // One place is kept for the terminator. With a capacity of 5, a text of nine
            // characters is cut to its first 4, followed by the zero.
            const std::size_t n = full.size() < capacity - 1 ? full.size() : capacity - 1;
            expect(std::memcmp(text.get(), full.data(), n) == 0 && text[n] == '\0',
                   "CLAP meter text differs from the documented text cut to its room");
            // The room was filled with 'q', so any other character after the terminator means the
            // module wrote more than the text it reports.
            for (std::size_t i = n + 1; i < capacity; ++i) {
                expect(text[i] == 'q', "CLAP wrote past a meter text's terminator");
            }
        }
        break;
    }
    case 3: {
        const std::string typed = std::to_string(in.int32());
        std::unique_ptr<double> value(new double(0.0));
        // Meters are read-only, so typed text is refused for a known id as well as for an unknown
        // one.
        expect(!params->text_to_value(plugin, id, typed.c_str(), value.get()),
               "CLAP took a typed meter value");
        break;
    }
    default: {
        ClapEvents events(0, 1);
        // Called without input events, and with or without an output list. Changed meters are told
        // with a block, so a list handed over here has to stay empty.
        params->flush(plugin, nullptr, in.byte() & 1 ? &events.list : nullptr);
        expect(events.pushed.empty(), "CLAP flush told something outside a block");
        break;
    }
    }
}

void clapExtensions(Clap& clap, Reader& in)
{
    const clap_plugin* plugin = clap.plugin();
    switch (in.byte() % 5) {
    case 0: {
        const auto* ports = clap.instance->extension<clap_plugin_audio_ports>(CLAP_EXT_AUDIO_PORTS);
        expect(ports != nullptr, "CLAP offers no audio-ports extension");
        const bool input = in.byte() & 1;
        expect(ports->count(plugin, input) == 1, "CLAP audio-ports count is not 1");
        const std::uint32_t index = in.byte() % 3;
        std::unique_ptr<clap_audio_port_info> info(new clap_audio_port_info);
        // A pattern instead of zeros, because the expected id and in-place pair are both 0 and
        // would otherwise match even if they were left unwritten.
        std::memset(info.get(), 0x5A, sizeof *info);
        const bool given = in.byte() & 1;
        const bool got = ports->get(plugin, index, input, given ? info.get() : nullptr);
        expect(got == (index == 0 && given), "CLAP audio-ports get answered wrong");
        if (got) {
            expect(info->id == 0 && info->channel_count == 2 && info->in_place_pair == 0 &&
                       info->flags == (CLAP_AUDIO_PORT_IS_MAIN | CLAP_AUDIO_PORT_SUPPORTS_64BITS |
                                       CLAP_AUDIO_PORT_REQUIRES_COMMON_SAMPLE_SIZE) &&
                       info->port_type && std::strcmp(info->port_type, CLAP_PORT_STEREO) == 0 &&
                       std::strcmp(info->name, input ? product::inputBusName : product::outputBusName) == 0,
                   "CLAP audio port differs from one stereo main port");
        }
        break;
    }
    case 1: {
        const auto* latency = clap.instance->extension<clap_plugin_latency>(CLAP_EXT_LATENCY);
        expect(latency && latency->get(plugin) == product::latencyFrames, "CLAP latency is not one frame");
        break;
    }
    case 2: {
        // Ids we do not offer, by name or as bytes.
        static const char* const others[] = {"clap.gui", "clap.note-ports", "clap.audio-ports.", "", "clap"};
        std::string id = others[in.byte() % 5];
        if (in.byte() & 1) {
            id.assign(in.byte() % 20, static_cast<char>(in.byte()));
        }
        expect(plugin->get_extension(plugin, id.c_str()) == nullptr &&
                   plugin->get_extension(plugin, nullptr) == nullptr,
               "CLAP offered an extension it does not have");
        break;
    }
    case 3:
        plugin->on_main_thread(plugin);
        break;
    default: {
        const clap_plugin_factory* factory = clapLibrary->factory();
        const clap_plugin_entry& entry = clapLibrary->entry();
        // Either a longer id that begins like the real factory id, or the empty one. Both must
        // give no factory.
        const std::string other = in.byte() & 1 ? "clap.plugin-factory.draft" : "";
        expect(entry.get_factory(CLAP_PLUGIN_FACTORY_ID) == factory &&
                   entry.get_factory(other.c_str()) == nullptr && entry.get_factory(nullptr) == nullptr,
               "CLAP entry gave other than its one factory");
        expect(factory->get_plugin_count(factory) == 1, "CLAP factory counts other than one plug-in");
        const std::uint32_t index = in.byte() % 3;
        const clap_plugin_descriptor* d = factory->get_plugin_descriptor(factory, index);
        expect((d != nullptr) == (index == 0) && (!d || std::strcmp(d->id, product::clapId) == 0),
               "CLAP factory described other than its one plug-in");
        // Other ids and a missing host make nothing, and draw no seeds.
        const std::string id = std::string(product::clapId) + (in.byte() & 1 ? "x" : "");
        const clap_plugin* made =
            factory->create_plugin(factory, in.byte() & 1 ? host::plainClapHost() : nullptr, id.c_str());
        expect(made == nullptr || id == product::clapId, "CLAP made a plug-in of another id");
        if (made) {
            // An instance made on the side draws seeds from the module's generator too. Building a
            // model that is thrown away moves the mirror by the same amount; without it the next
            // make() would start from different seeds than the module.
            Model drawn(clapSeeds); // the seeds this instance drew
            made->destroy(made);
        }
        break;
    }
    }
}

// Drives one CLAP instance through up to 256 actions, until the input runs out. Instance and model
// are local, so they are destroyed at the end of each input, while the modules and seed mirrors
// stay.
void clapActions(Reader& in)
{
    Clap clap;
    clap.make();
    for (int actions = 0; in.more() && actions < 256; ++actions) {
        switch (in.byte() % 10) {
        case 0: {
            const double rate = rateFrom(in);
            clap.instance->deactivate();
            // The smallest and largest block lengths are free numbers with no order between them,
            // and later blocks do not respect them. Activation must succeed all the same, and at
            // any rate.
            expect(clap.instance->activate(rate, static_cast<std::uint32_t>(in.bits(2)),
                                           static_cast<std::uint32_t>(in.bits(2) % (most + 1))),
                   "CLAP refused activation");
            // The rate is set before the past is dropped, the same order as in the other formats'
            // activation. The model is told the raw rate, so it has to settle on the same one as
            // the module for an unusable value.
            clap.model->setHostRate(rate);
            clap.model->forgetThePast();
            break;
        }
        case 1:
            expect(clap.instance->startProcessing(), "CLAP refused to start processing");
            break;
        case 2:
            // Starting and stopping have no counterpart in the model: the next block must continue
            // from the same state as if neither had been called.
            clap.instance->stopProcessing();
            break;
        case 3:
            clap.instance->reset();
            // A reset drops the history but keeps the rate, unlike an activation, which sets both.
            clap.model->forgetThePast();
            break;
        case 4:
            clapBlock<float>(clap, in);
            break;
        case 5:
            clapBlock<double>(clap, in);
            break;
        case 6:
            clapState(clap, in);
            break;
        case 7:
            clapParams(clap, in);
            break;
        case 8:
            clapExtensions(clap, in);
            break;
        default:
            clap.make();
            break;
        }
    }
}

// ---------------------------------------------------------------- VST 3

// The host's output changes: a queue per id, each call to add a queue or a
// point taken or refused as the input says, every call logged.
struct Vst3Changes {
    // The address of a Queue is handed out as an interface pointer, so the table pointer must stay
    // its first member. `owner` leads from a queue back to the shared log.
    struct Queue {
        const vst3::ParamValueQueueTable* vtable;
        Vst3Changes* owner;
        std::uint32_t id;
    };
    struct Call {
        std::uint32_t id;
        bool point; // a point (else a queue asked for)
        std::int32_t offset;
        double value;
        bool taken;
        // Compares the answer given as well as the arguments, and the value by its bits, so
        // not-a-number values and signed zeros are told apart exactly.
        bool operator==(const Call& o) const
        {
            return id == o.id && point == o.point && offset == o.offset && sameBits(value, o.value) &&
                   taken == o.taken;
        }
    };

    // This object is itself passed to the module as the output changes, so the table pointer has
    // to be its first member, as for Queue.
    const vst3::ParameterChangesTable* vtable;
    std::uint32_t refusals;
    // A fixed array, so that queue addresses already given to the module stay valid as more are
    // added. The extra place lets one surplus request be logged and answered without running out
    // of room.
    Queue queues[meterCount + 1];
    std::int32_t count = 0;
    std::vector<Call> calls;

    explicit Vst3Changes(std::uint32_t refuse) : vtable(&table), refusals(refuse) {}
    // Requests for queues and for points share one numbering, and the bits of `refusals` repeat
    // after 32 calls. With refusals of 2 the first queue is given and the first point, call 1, is
    // refused.
    bool takes(std::size_t call) const { return (refusals >> (call % 32) & 1) == 0; }

    static vst3::tresult VST3_API noQuery(void*, const unsigned char*, void** object)
    {
        *object = nullptr;
        return vst3::kNoInterface;
    }
    // Serves as both addRef and release. The records live inside the host's object, so there is no
    // real count to keep and releasing destroys nothing.
    static std::uint32_t VST3_API held(void*) { return 1; }
    static std::int32_t VST3_API parameterCount(void* self) { return static_cast<Vst3Changes*>(self)->count; }
    static vst3::IParamValueQueue* VST3_API parameterData(void*, std::int32_t) { return nullptr; }
    static vst3::IParamValueQueue* VST3_API addParameterData(void* self, const std::uint32_t* id,
                                                             std::int32_t* index)
    {
        auto& changes = *static_cast<Vst3Changes*>(self);
        expect(id != nullptr, "VST 3 asked for a queue without an id");
        // The index of this call is the log's length before it is appended, so the answer is
        // worked out first. A refused request gets a null queue and leaves the module's index
        // unwritten.
        const bool taken = changes.takes(changes.calls.size()) && changes.count < meterCount + 1;
        changes.calls.push_back({*id, false, 0, 0.0, taken});
        if (!taken) {
            return nullptr;
        }
        changes.queues[changes.count] = Queue{&queueTable, &changes, *id};
        if (index) {
            *index = changes.count;
        }
        // The count is raised only after the address has been taken. The queue just filled is
        // returned, and parameterCount then includes it.
        return reinterpret_cast<vst3::IParamValueQueue*>(&changes.queues[changes.count++]);
    }
    static std::uint32_t VST3_API queueId(void* self) { return static_cast<Queue*>(self)->id; }
    static std::int32_t VST3_API queuePoints(void*) { return 0; }
    static vst3::tresult VST3_API queuePoint(void*, std::int32_t, std::int32_t*, double*)
    {
        return vst3::kInvalidArgument;
    }
    static vst3::tresult VST3_API addPoint(void* self, std::int32_t offset, double value, std::int32_t* index)
    {
        auto& queue = *static_cast<Queue*>(self);
        auto& changes = *queue.owner;
        // A point is judged by its place in the common log and not by its place within the queue,
        // so expectVst3Changes has to count in the same way.
        const bool taken = changes.takes(changes.calls.size());
        changes.calls.push_back({queue.id, true, offset, value, taken});
        if (index) {
            *index = 0;
        }
        return taken ? vst3::kResultOk : vst3::kResultFalse;
    }
    static const vst3::ParameterChangesTable table;
    static const vst3::ParamValueQueueTable queueTable;
};
const vst3::ParameterChangesTable Vst3Changes::table{
    {noQuery, held, held}, parameterCount, parameterData, addParameterData};
const vst3::ParamValueQueueTable Vst3Changes::queueTable{
    {noQuery, held, held}, queueId, queuePoints, queuePoint, addPoint};

// One instance with its model, plus what the model needs in order to follow a rate change: the
// last rate set up and whether the component is active.
struct Vst3 {
    std::unique_ptr<host::Vst3Instance> instance;
    std::unique_ptr<Model> model;
    // The rate last given to setupProcessing. It is held here because a rate set while active
    // reaches the model only at the next activation.
    double sampleRate = 44100.0;
    bool active = false;

    void make()
    {
        instance.reset();
        instance = host::Vst3Instance::create(vst3Module, vst3Class);
        expect(instance != nullptr, "VST 3 instance could not be made");
        // One model per instance made, in the same order, so the VST 3 seed mirror keeps step. The
        // rate and the active flag go back to those of a new instance with it.
        model.reset(new Model(vst3Seeds));
        sampleRate = 44100.0;
        active = false;
    }
    host::Vst3Component* component() const { return instance->component(); }
    host::Vst3Processor* processor() const { return instance->processor(); }
    host::Vst3Controller* controller() const { return instance->controller(); }
};

// The calls a block's changed meters must make, given which the host takes.
void expectVst3Changes(Model& model, const Vst3Changes& changes, std::int32_t lastFrame)
{
    // Used only as a log with the same refusal pattern. It is not handed to the module: the loop
    // writes into it the calls a correct module would make, with the answers they would have got.
    Vst3Changes expected(changes.refusals);
    for (int k = 0; k < meterCount; ++k) {
        if (!model.toBeTold(k)) {
            continue;
        }
        const float reading = model.meter.reading(k);
        const std::uint32_t id = product::meters[k].id;
        const bool queued = expected.takes(expected.calls.size());
        expected.calls.push_back({id, false, 0, 0.0, queued});
        // A refused queue ends the matter for this meter: no point may follow, and the told value
        // stays. The refused request still uses up a number, so it shifts the refusal bits for the
        // meters after it.
        if (!queued) {
            continue;
        }
        const double value = fuzz::normalisedFor(k, static_cast<double>(reading));
        const bool taken = expected.takes(expected.calls.size());
        expected.calls.push_back({id, true, lastFrame, value, taken});
        // The told value moves on only once the point itself is taken. With refusals of 2 and two
        // changed meters, the first gets its queue but loses its point and stays untold, while the
        // second, calls 2 and 3, is told.
        if (taken) {
            model.told[k] = reading;
        }
    }
    // Compares the two logs as a whole, so a missing call, an extra one or a different order fails
    // as much as a wrong value does.
    expect(changes.calls == expected.calls, "VST 3 output changes differ from the model's changed readings");
}

// What a careless host gets wrong in a block, one thing at a time.
enum class Vst3Fault {
    none,
    negativeFrames,
    inputBuses,    // -1, 0 (silence) or 2 (the second ignored)
    outputBuses,   // -1, 0 (nothing to do) or 2
    inChannels,    // 0 (silence), 1 or 3
    outChannels,   // 0 (nothing to do), 1 or 3
    nullInputs,    // no bus array (with a count of 1, or of 0: silence)
    nullOutputs,   //
    nullInChannel, // one channel pointer null
    nullOutChannel,
    sampleSize, // neither size
    noChanges,  // no output changes
    refusedChanges,
    // The number of faults, used as the divisor when one is drawn. Shapes from 128 up are reduced
    // by these 13 values, so 128 gives 11, a block without output changes.
    faults
};

// The VST 3 counterpart of clapBlock, with the same steps. The documented answers are finer here:
// some incomplete blocks are accepted with nothing done, some are processed with silent input, and
// the rest are invalid arguments.
template <typename Sample> void vst3Block(Vst3& v, Reader& in)
{
    using namespace vst3;
    const std::uint8_t shape = in.byte();
    const auto fault = static_cast<Vst3Fault>(shape < 128 ? 0 : shape % static_cast<int>(Vst3Fault::faults));
    const std::uint32_t frames = framesFrom(in);
    Layout<Sample> host(in, frames, in.byte() % Layout<Sample>::kinds);
    Layout<Sample> model(host);
    const std::uint8_t odd = in.byte();
    // Gives -1, 0 or 2 buses and skips the correct 1: a remainder of 0 gives -1, 1 gives 0, and 2
    // gives 1 plus the added 1.
    const std::int32_t wrongBuses = static_cast<std::int32_t>(odd % 3) - 1 + (odd % 3 == 2);
    const std::int32_t wrongChannels = odd % 3 == 2 ? 3 : odd % 3;
    const std::int32_t inBuses = fault == Vst3Fault::inputBuses ? wrongBuses : 1;
    const std::int32_t outBuses = fault == Vst3Fault::outputBuses ? wrongBuses : 1;
    const std::int32_t inChannels = fault == Vst3Fault::inChannels ? wrongChannels : 2;
    const std::int32_t outChannels = fault == Vst3Fault::outChannels ? wrongChannels : 2;
    auto inArray =
        channels(host.inputs, static_cast<std::uint32_t>(inChannels), fault == Vst3Fault::nullInChannel);
    auto outArray =
        channels(host.outputs, static_cast<std::uint32_t>(outChannels), fault == Vst3Fault::nullOutChannel);
    if (fault == Vst3Fault::nullInChannel && odd & 1) {
        std::swap(inArray[0], inArray[1]);
    }
    if (fault == Vst3Fault::nullOutChannel && odd & 1) {
        std::swap(outArray[0], outArray[1]);
    }
    // Sized through lengthOf, so a bus count of -1 allocates an empty array while the negative
    // count itself still goes to the module.
    std::unique_ptr<AudioBusBuffers[]> inBus(new AudioBusBuffers[lengthOf(inBuses)]);
    std::unique_ptr<AudioBusBuffers[]> outBus(new AudioBusBuffers[lengthOf(outBuses)]);
    for (std::size_t b = 0; b < lengthOf(inBuses); ++b) {
        inBus[b].numChannels = inChannels;
        inBus[b].silenceFlags = 0;
        if constexpr (sizeof(Sample) == 4) {
            // A second bus points to the same channel array as the first, so a module that
            // processed it as well would treat the same samples twice and differ from the
            // reference.
            inBus[b].channelBuffers32 = inArray.get();
        } else {
            inBus[b].channelBuffers64 = inArray.get();
        }
    }
    for (std::size_t b = 0; b < lengthOf(outBuses); ++b) {
        outBus[b].numChannels = outChannels;
        // All flags start set. The module has to clear them on a processed block, as a flag left
        // standing would tell the host that the channel is silent.
        outBus[b].silenceFlags = ~std::uint64_t{0};
        if constexpr (sizeof(Sample) == 4) {
            outBus[b].channelBuffers32 = outArray.get();
        } else {
            outBus[b].channelBuffers64 = outArray.get();
        }
    }
    Vst3Changes changes(fault == Vst3Fault::refusedChanges ? static_cast<std::uint32_t>(in.bits(1)) : 0);
    ProcessData data{};
    const std::int32_t own = sizeof(Sample) == 8 ? kSample64 : kSample32;
    data.symbolicSampleSize = fault == Vst3Fault::sampleSize ? (odd & 1 ? 2 : -1) : own;
    // Zero frames stay zero when negated, so this fault with an empty block counts as an empty
    // block and not as an invalid one.
    data.numSamples = static_cast<std::int32_t>(frames) * (fault == Vst3Fault::negativeFrames ? -1 : 1);
    // With an odd `odd` the missing bus array comes with a count of 0, which is legal and means
    // silence. With an even one the count stays 1, which promises a bus that is not there.
    data.numInputs = fault == Vst3Fault::nullInputs && odd & 1 ? 0 : inBuses;
    data.numOutputs = outBuses;
    data.inputs = fault == Vst3Fault::nullInputs ? nullptr : inBus.get();
    data.outputs = fault == Vst3Fault::nullOutputs ? nullptr : outBus.get();
    data.outputParameterChanges = fault == Vst3Fault::noChanges ? nullptr : &changes;
    fuzz::HostMode mode(in);
    const tresult result = mode.around([&] { return v.processor()->vtable->process(v.processor(), &data); });

    // The documented answer.
    tresult expected = kResultOk;
    bool processed = false, silence = false;
    if (data.numSamples < 0) {
        expected = kInvalidArgument;
    } else if (data.numSamples > 0 && data.numOutputs != 0) {
        if (data.numInputs < 0 || data.numOutputs < 0 || (data.numInputs > 0 && !data.inputs) ||
            !data.outputs) {
            expected = kInvalidArgument;
        } else if (outChannels != 0) {
            // Without input buses or input channels the block still runs, on zeros. The test for
            // two input channels and the one for null input pointers are therefore skipped.
            silence = data.numInputs == 0 || inChannels == 0;
            if ((!silence && inChannels != 2) || outChannels != 2 || data.symbolicSampleSize != own) {
                expected = kInvalidArgument;
            } else {
                processed = outArray[0] && outArray[1] && (silence || (inArray[0] && inArray[1]));
                expected = processed ? kResultOk : kInvalidArgument;
            }
        }
    }
    expect(result == expected, "VST 3 process gave the wrong result");
    if (processed) {
        expect(outBus[0].silenceFlags == 0, "VST 3 left the output's silence flags set");
        if (silence) {
            std::vector<Sample> zeros(frames, Sample{0});
            // The host's input buffers hold samples even in this case, so feeding the model zeros
            // shows whether the module read them although no input was declared.
            v.model->process(zeros.data(), zeros.data(), model.outputs[0], model.outputs[1], frames);
        } else {
            v.model->process(model.inputs[0], model.inputs[1], model.outputs[0], model.outputs[1], frames);
        }
        // Without output changes nothing is compared and the told values stay where they were, so
        // the model still counts those readings as untold when a later block does bring a list.
        if (data.outputParameterChanges) {
            expectVst3Changes(*v.model, changes, data.numSamples - 1);
        }
    } else {
        expect(changes.calls.empty(), "VST 3 told meters after a refused or empty block");
    }
    fuzz::expectSame(host, model,
                     processed ? "VST 3 output differs from the engine's reference"
                               : "VST 3 touched the buffers of a block it refused");
}

void vst3Params(Vst3& v, Reader& in)
{
    using namespace vst3;
    host::Vst3Controller* e = v.controller();
    const std::uint8_t pick = in.byte();
    const auto id = static_cast<std::uint32_t>(pick < 240 ? pick % 6 : in.bits(4));
    const int meter = meterWithId(id);
    const double value = valueFrom(in);
    expect(e->vtable->getParameterCount(e) == meterCount, "VST 3 parameter count is not the meters'");
    fuzz::HostMode mode(in);
    switch (in.byte() % 7) {
    case 0: {
        // Runs from -1 to 4 and comes from the same byte as the id, so an index below the table is
        // tried along with valid ones.
        const std::int32_t index = static_cast<std::int32_t>(pick % 6) - 1;
        std::unique_ptr<ParameterInfo> info(new ParameterInfo);
        const bool given = in.byte() & 1;
        const tresult got =
            mode.around([&] { return e->vtable->getParameterInfo(e, index, given ? info.get() : nullptr); });
        const bool valid = index >= 0 && index < meterCount && given;
        expect(got == (valid ? kResultOk : kInvalidArgument), "VST 3 getParameterInfo answered wrong");
        if (valid) {
            const product::MeterIdentity& m = product::meters[index];
            std::u16string title(info->title);
            expect(info->id == m.id && info->flags == kIsReadOnly && info->stepCount == 0 &&
                       info->unitId == 0 &&
                       sameBits(info->defaultNormalizedValue, fuzz::normalisedFor(index, m.rest)) &&
                       title == std::u16string(m.name, m.name + std::strlen(m.name)),
                   "VST 3 parameter info differs from the meter's identity");
        }
        break;
    }
    case 1: {
        auto text = fuzz::room<char16>(128, u'\xAAAA');
        const bool given = in.byte() & 1;
        const tresult got = mode.around(
            [&] { return e->vtable->getParamStringByValue(e, id, value, given ? text.get() : nullptr); });
        expect(got == (meter >= 0 && given ? kResultOk : kInvalidArgument),
               "VST 3 getParamStringByValue answered wrong");
        if (got == kResultOk) {
            // The value handed in is normalised, so it is first mapped to the meter's own scale
            // and then written as text. Both steps are worked out by the reference functions
            // outside the host's floating-point mode.
            const std::string full = fuzz::meterTextFor(meter, fuzz::plainFor(meter, value));
            for (std::size_t i = 0; i < 128; ++i) {
                // Beyond the terminator the fill pattern must still stand. All 128 places are
                // checked, so the module may not clear or pad the rest of the field.
                const char16 want = i < full.size()    ? static_cast<char16>(full[i])
                                    : i == full.size() ? 0
                                                       : u'\xAAAA';
                expect(text[i] == want, "VST 3 meter text differs from the documented text");
            }
        }
        break;
    }
    case 2: {
        const std::u16string typed = u"12.5";
        auto text = fuzz::room<char16>(typed.size() + 1, u'\0');
        std::copy(typed.begin(), typed.end(), text.get());
        std::unique_ptr<double> out(new double(3.0));
        const tresult got = e->vtable->getParamValueByString(e, id, text.get(), out.get());
        // A known meter answers false and an unknown id is an invalid argument. In both cases the
        // output must keep its starting value of 3.0.
        expect(got == (meter >= 0 ? kResultFalse : kInvalidArgument) && *out == 3.0,
               "VST 3 getParamValueByString answered wrong");
        break;
    }
    case 3: {
        const double plain = mode.around([&] { return e->vtable->normalizedParamToPlain(e, id, value); });
        // For an id that is no meter the value has to come back bit for bit, the payload of a
        // not-a-number included.
        expect(sameBits(plain, meter >= 0 ? fuzz::plainFor(meter, value) : value),
               "VST 3 normalizedParamToPlain differs from the documented mapping");
        break;
    }
    case 4: {
        const double normalised =
            mode.around([&] { return e->vtable->plainParamToNormalized(e, id, value); });
        if (meter < 0) {
            expect(sameBits(normalised, value), "VST 3 plainParamToNormalized changed a value of no meter");
        } else {
            // Both comparisons are false for a not-a-number, so this also demands that such an
            // input is mapped to a real number within the range.
            expect(normalised >= 0.0 && normalised <= 1.0, "VST 3 normalised value outside [0, 1]");
            expect(sameBits(normalised, fuzz::normalisedFor(meter, value)),
                   "VST 3 plainParamToNormalized differs from the documented mapping");
        }
        break;
    }
    case 5: {
        const double normalised = mode.around([&] { return e->vtable->getParamNormalized(e, id); });
        expect(sameBits(normalised,
                        meter >= 0
                            ? fuzz::normalisedFor(meter, static_cast<double>(v.model->meter.reading(meter)))
                            : 0.0),
               "VST 3 getParamNormalized differs from the model's reading");
        break;
    }
    default:
        // The call is accepted for a meter, but the model is left alone on purpose: a later
        // getParamNormalized must still give the meter's reading and not the value set here.
        expect(e->vtable->setParamNormalized(e, id, value) == (meter >= 0 ? kResultOk : kInvalidArgument),
               "VST 3 setParamNormalized answered wrong");
        break;
    }
}

// Every other entry point of the component, processor, controller and
// factory, with its documented answer.
void vst3Entries(Vst3& v, Reader& in)
{
    using namespace vst3;
    host::Vst3Component* c = v.component();
    host::Vst3Processor* p = v.processor();
    host::Vst3Controller* e = v.controller();
    // Type, direction and index each run from -1 to 2, so the checks meet values below, inside and
    // above the valid ones.
    const std::int32_t type = static_cast<std::int32_t>(in.byte() % 3) - (in.byte() & 1);
    const std::int32_t direction = static_cast<std::int32_t>(in.byte() % 3) - (in.byte() & 1);
    const std::int32_t index = static_cast<std::int32_t>(in.byte() % 3) - (in.byte() & 1);
    // True only for the one audio bus on each side. It decides the expected answer of the calls
    // that name a single bus.
    const bool main = type == kAudio && (direction == kInput || direction == kOutput) && index == 0;
    const bool given = in.byte() & 1;
    switch (in.byte() % 16) {
    case 0: {
        std::unique_ptr<unsigned char[]> cid(new unsigned char[16]);
        std::memset(cid.get(), 0x33, 16);
        // The first and last bytes of the id must keep their fill, as a call answered with not
        // implemented may not write to its output.
        expect(c->vtable->getControllerClassId(c, given ? cid.get() : nullptr) == kNotImplemented &&
                   cid[0] == 0x33 && cid[15] == 0x33,
               "VST 3 getControllerClassId answered other than not implemented");
        break;
    }
    case 1:
        expect(c->vtable->setIoMode(c, in.int32()) == kNotImplemented, "VST 3 setIoMode answered wrong");
        break;
    case 2: {
        std::unique_ptr<RoutingInfo> a(new RoutingInfo{}), b(new RoutingInfo{});
        expect(c->vtable->getRoutingInfo(c, given ? a.get() : nullptr, b.get()) == kNotImplemented,
               "VST 3 getRoutingInfo answered wrong");
        break;
    }
    case 3: {
        const bool audioSide = type == kAudio && (direction == kInput || direction == kOutput);
        expect(c->vtable->getBusCount(c, type, direction) == (audioSide ? 1 : 0), "VST 3 bus count wrong");
        std::unique_ptr<BusInfo> info(new BusInfo);
        const tresult got = c->vtable->getBusInfo(c, type, direction, index, given ? info.get() : nullptr);
        expect(got == (main && given ? kResultOk : kInvalidArgument), "VST 3 getBusInfo answered wrong");
        if (got == kResultOk) {
            const char* name = direction == kInput ? product::inputBusName : product::outputBusName;
            expect(info->mediaType == kAudio && info->direction == direction && info->channelCount == 2 &&
                       info->busType == kMain && info->flags == kDefaultActive &&
                       std::u16string(info->name) == std::u16string(name, name + std::strlen(name)),
                   "VST 3 bus info differs from one stereo main bus");
        }
        break;
    }
    case 4:
        expect(c->vtable->activateBus(c, type, direction, index, in.byte() & 1) ==
                   (main ? kResultOk : kInvalidArgument),
               "VST 3 activateBus answered wrong");
        break;
    case 5: {
        host::MemoryStream stream;
        const bool controllerSide = in.byte() & 1;
        const bool save = in.byte() & 1;
        IBStream* s = given ? stream.stream() : nullptr;
        const tresult got = controllerSide ? (save ? e->vtable->getState(e, s) : e->vtable->setState(e, s))
                                           : (save ? c->vtable->getState(c, s) : c->vtable->setState(c, s));
        // Saving must not even make a write call of no bytes, hence the check on the number of
        // calls beside the one on the bytes.
        expect(got == (given ? kResultOk : kInvalidArgument) && stream.bytes().empty() &&
                   stream.writeCalls() == 0,
               "VST 3 state is not the empty state it is documented as");
        // Unlike the state calls above, this one is expected to succeed with a null stream too.
        expect(e->vtable->setComponentState(e, s) == kResultOk, "VST 3 setComponentState answered wrong");
        break;
    }
    case 6: {
        const std::int32_t ins = static_cast<std::int32_t>(in.byte() % 4) - 1;
        const std::int32_t outs = static_cast<std::int32_t>(in.byte() % 4) - 1;
        std::unique_ptr<SpeakerArrangement[]> a(new SpeakerArrangement[lengthOf(ins)]);
        std::unique_ptr<SpeakerArrangement[]> b(new SpeakerArrangement[lengthOf(outs)]);
        const SpeakerArrangement choices[] = {kStereo, kMono, 0, ~SpeakerArrangement{0}};
        for (std::size_t k = 0; k < lengthOf(ins); ++k) {
            a[k] = choices[in.byte() % 4];
        }
        for (std::size_t k = 0; k < lengthOf(outs); ++k) {
            b[k] = choices[in.byte() % 4];
        }
        // The counts and `given` stand before the array reads, so a[0] and b[0] are read only
        // where both arrays hold one entry.
        const bool stereo = ins == 1 && outs == 1 && given && a[0] == kStereo && b[0] == kStereo;
        expect(p->vtable->setBusArrangements(p, given ? a.get() : nullptr, ins, b.get(), outs) ==
                   (stereo ? kResultTrue : kResultFalse),
               "VST 3 setBusArrangements answered wrong");
        // Starts at 7 as a mark: a refused request must leave it so, and an accepted one must
        // replace it with stereo.
        std::unique_ptr<SpeakerArrangement> got(new SpeakerArrangement(7));
        expect(p->vtable->getBusArrangement(p, direction, index, given ? got.get() : nullptr) ==
                       (given && (direction == kInput || direction == kOutput) && index == 0
                            ? kResultOk
                            : kInvalidArgument) &&
                   *got ==
                       (given && (direction == kInput || direction == kOutput) && index == 0 ? kStereo : 7),
               "VST 3 getBusArrangement answered wrong");
        break;
    }
    case 7: {
        const std::int32_t size = static_cast<std::int32_t>(in.byte() % 4) - 1;
        expect(p->vtable->canProcessSampleSize(p, size) ==
                   (size == kSample32 || size == kSample64 ? kResultTrue : kResultFalse),
               "VST 3 canProcessSampleSize answered wrong");
        expect(p->vtable->getLatencySamples(p) == product::latencyFrames, "VST 3 latency is not one frame");
        expect(p->vtable->getTailSamples(p) == 0, "VST 3 tail is not 0");
        break;
    }
    case 8: {
        // Rates and sizes as hosts set them, while active or not: a rate
        // given while active waits for the next activation.
        const double rate = rateFrom(in);
        std::unique_ptr<ProcessSetup> setup(new ProcessSetup{0, in.byte() % 3, in.int32(), rate});
        expect(p->vtable->setupProcessing(p, given ? setup.get() : nullptr) ==
                   (given ? kResultOk : kInvalidArgument),
               "VST 3 setupProcessing answered wrong");
        if (given) {
            // The rate is noted in either case, but the model takes it at once only while
            // inactive. After 48000 is set during activity, blocks go on at the old rate until
            // case 9 activates again.
            v.sampleRate = rate;
            if (!v.active) {
                v.model->setHostRate(rate);
            }
        }
        break;
    }
    case 9: {
        const TBool state = in.byte() % 3;
        expect(c->vtable->setActive(c, state) == kResultOk, "VST 3 setActive answered wrong");
        // Any value other than 0 means on, so 1 and 2 act alike. Activating again without a stop
        // in between also applies the noted rate and drops the past; switching off changes nothing
        // in the model.
        if (state) {
            v.model->setHostRate(v.sampleRate);
            v.model->forgetThePast();
        }
        v.active = state != 0;
        break;
    }
    case 10:
        expect(p->vtable->setProcessing(p, in.byte() % 3) == kResultOk, "VST 3 setProcessing answered wrong");
        break;
    case 11: {
        expect(e->vtable->setComponentHandler(e, nullptr) == kResultOk,
               "VST 3 setComponentHandler answered wrong");
        const std::string name = in.byte() & 1 ? "editor" : "";
        expect(e->vtable->createView(e, given ? name.c_str() : nullptr) == nullptr, "VST 3 made a view");
        break;
    }
    case 12: {
        // Every interface it has, and some it has not.
        static const Uid* const ids[] = {
            &iidFUnknown,        &iidPluginBase,      &iidComponent,
            &iidAudioProcessor,  &iidEditController,  &iidProcessContextRequirements,
            &iidEditController2, &iidConnectionPoint, &iidUnitInfo};
        const std::size_t k = in.byte() % 9;
        std::unique_ptr<unsigned char[]> iid(new unsigned char[16]);
        std::memcpy(iid.get(), ids[k]->bytes, 16);
        void* object = reinterpret_cast<void*>(1);
        const tresult got = c->vtable->unknown.queryInterface(c, given ? iid.get() : nullptr, &object);
        // The first six entries are the interfaces the component must give, the last three the
        // ones it must not. The order of the list is therefore part of the check.
        const bool known = given && k < 6;
        // The answer starts as a non-null address, so the module has to set it to null on every
        // refusal, a missing interface id included.
        expect(got == (known   ? kResultOk
                       : given ? kNoInterface
                               : kInvalidArgument) &&
                   (object != nullptr) == known,
               "VST 3 queryInterface answered wrong");
        if (object) {
            auto* unknown = static_cast<FUnknown*>(object);
            if (k == 5) {
                auto* requirements = static_cast<Interface<ProcessContextRequirementsTable>*>(object);
                expect(requirements->vtable->getProcessContextRequirements(requirements) == 0,
                       "VST 3 asks for a process context");
            }
            // Each successful query adds a reference, which has to be given back here, or the
            // instance would outlive its owner.
            unknown->vtable->release(unknown);
        }
        expect(c->vtable->unknown.queryInterface(c, iid.get(), nullptr) == kInvalidArgument,
               "VST 3 queryInterface without a place for the answer");
        break;
    }
    case 13: {
        host::Vst3Factory* f = vst3Module->factory();
        std::unique_ptr<PFactoryInfo> info(new PFactoryInfo);
        expect(f->vtable->getFactoryInfo(f, given ? info.get() : nullptr) ==
                   (given ? kResultOk : kInvalidArgument),
               "VST 3 getFactoryInfo answered wrong");
        expect(f->vtable->countClasses(f) == 1, "VST 3 factory counts other than one class");
        const std::int32_t k = static_cast<std::int32_t>(in.byte() % 3) - 1;
        std::unique_ptr<PClassInfo> one(new PClassInfo);
        std::unique_ptr<PClassInfo2> two(new PClassInfo2);
        std::unique_ptr<PClassInfoW> wide(new PClassInfoW);
        const tresult want = k == 0 && given ? kResultOk : kInvalidArgument;
        expect(f->vtable->getClassInfo(f, k, given ? one.get() : nullptr) == want &&
                   f->vtable->getClassInfo2(f, k, given ? two.get() : nullptr) == want &&
                   f->vtable->getClassInfoUnicode(f, k, given ? wide.get() : nullptr) == want,
               "VST 3 class info answered wrong");
        expect(want != kResultOk || std::memcmp(one->cid, vst3Class.bytes, 16) == 0,
               "VST 3 class id changed");
        expect(f->vtable->setHostContext(f, in.byte() & 1 ? host::vst3HostContext() : nullptr) == kResultOk,
               "VST 3 setHostContext answered wrong");
        // The module's exports again, as a second host in the process would
        // use them: the same factory, counted, and entries and exits paired.
        const host::PluginLibrary& module = vst3Module->library();
        // Asking for the factory again adds a reference to the same object, which the release
        // after the queries gives back.
        FUnknown* again = module.function<GetFactoryProc>("GetPluginFactory")();
        expect(reinterpret_cast<void*>(again) == reinterpret_cast<void*>(f), "VST 3 gave a second factory");
        static const Uid* const ids[] = {&iidFUnknown, &iidPluginFactory, &iidPluginFactory2,
                                         &iidPluginFactory3, &iidComponent};
        const std::size_t asked = in.byte() % 5;
        void* object = reinterpret_cast<void*>(1);
        const tresult got =
            again->vtable->queryInterface(again, ids[asked]->bytes, given ? &object : nullptr);
        expect(got == (!given      ? kInvalidArgument
                       : asked < 4 ? kResultOk
                                   : kNoInterface) &&
                   (!given || (object != nullptr) == (asked < 4)),
               "VST 3 factory queryInterface answered wrong");
        if (given && object) {
            // The query added one more reference. The factory's interfaces share one count, so it
            // can be given back through `again`.
            again->vtable->release(again);
        }
        again->vtable->release(again);
        const auto moduleEntry = module.function<bool (*)(void*)>("ModuleEntry");
        const auto moduleExit = module.function<bool (*)()>("ModuleExit");
        // The entry and the exit belong together: the module is still in use by the host's own
        // records, so its count has to end where it began.
        expect(moduleEntry(module.nativeHandle()) && moduleExit(),
               "VST 3 refused a paired module entry and exit");
        break;
    }
    case 14: {
        // Instances made beside the one in use: each of our class draws its
        // seeds, whatever interface is asked for.
        host::Vst3Factory* f = vst3Module->factory();
        std::unique_ptr<unsigned char[]> cid(new unsigned char[16]);
        std::memcpy(cid.get(), vst3Class.bytes, 16);
        if (in.byte() & 1) {
            // The mask is between 1 and 255 and so not zero, which means the byte always changes
            // and the id is no longer ours.
            cid[in.byte() % 16] ^= 1 + in.byte() % 255;
        }
        const bool ours = std::memcmp(cid.get(), vst3Class.bytes, 16) == 0;
        const Uid* asked = in.byte() & 1 ? &iidAudioProcessor : &iidUnitInfo;
        void* object = nullptr;
        const tresult got = f->vtable->createInstance(f, cid.get(), asked->bytes, given ? &object : nullptr);
        // Leaves before the mirror draws: without a place for the answer no instance is expected
        // to be made, and so no seeds to be used.
        if (!given) {
            expect(got == kInvalidArgument, "VST 3 createInstance without a place for the answer");
            break;
        }
        // The seeds are drawn for our class even when the interface asked for is refused, because
        // the instance is made first and asked for the interface afterwards. The throwaway model
        // keeps the mirror level with that.
        if (ours) {
            Model drawn(vst3Seeds);
        }
        const bool made = ours && asked == &iidAudioProcessor;
        expect(got == (made ? kResultOk : kNoInterface) && (object != nullptr) == made,
               "VST 3 createInstance answered wrong");
        if (object) {
            auto* unknown = static_cast<FUnknown*>(object);
            // A count of 0 shows that the caller held the only reference, so the instance is gone
            // after this call.
            expect(unknown->vtable->release(unknown) == 0, "VST 3 instance held by someone else");
        }
        break;
    }
    default:
        // The controller is already in use here, so this tests a repeated initialise and then a
        // terminate. The last initialise leaves it ready again for the actions that follow.
        expect(e->vtable->initialize(e, host::vst3HostContext()) == kResultOk &&
                   e->vtable->terminate(e) == kResultOk,
               "VST 3 controller refused a second initialise and terminate");
        expect(e->vtable->initialize(e, host::vst3HostContext()) == kResultOk, "VST 3 refused initialise");
        break;
    }
}

void vst3Actions(Reader& in)
{
    Vst3 v;
    v.make();
    for (int actions = 0; in.more() && actions < 256; ++actions) {
        switch (in.byte() % 6) {
        case 0:
            vst3Block<float>(v, in);
            break;
        case 1:
            vst3Block<double>(v, in);
            break;
        case 2:
            vst3Params(v, in);
            break;
        case 3:
        // Two of the six values lead here, because vst3Entries spreads its choice over sixteen
        // cases and would otherwise reach each of them seldom.
        case 4:
            vst3Entries(v, in);
            break;
        default:
            v.make();
            break;
        }
    }
}

// ---------------------------------------------------------------- LV2

// One instance through its descriptor, as a careless host may use it:
// ports left unconnected or connected to cells of exactly one value,
// activation and deactivation in any order without a new instance.
struct Lv2 {
    LV2_Handle handle = nullptr;
    std::unique_ptr<Model> model;
    // Each cell is an allocation of one float, so a module that writes a whole block to a control
    // port leaves it. Index 0 belongs to port 4, index k + 1 to meter k.
    std::unique_ptr<float> cells[meterCount + 1]; // the latency port, then the meters
    // Mirrors what the instance was last told for each control port. It decides after a run which
    // cells must have changed, and whether the model meters at all.
    bool connected[meterCount + 1] = {};
    std::unique_ptr<Layout<float>> audio; // what the audio ports point into
    std::unique_ptr<float> stray;         // handed for ports it does not have

    // Runs before the members are destroyed, so the instance is gone before the cells and audio
    // buffers that its ports point to.
    ~Lv2() { cleanup(); }
    void cleanup()
    {
        if (handle) {
            lv2->cleanup(handle);
            handle = nullptr;
        }
    }
    void make(double rate)
    {
        // The old instance has to go first: its ports still point into the audio layout released
        // below.
        cleanup();
        static const LV2_Feature* const noFeatures[] = {nullptr};
        handle = lv2->instantiate(lv2, rate, lv2Bundle.c_str(), noFeatures);
        expect(handle != nullptr, "LV2 refused to instantiate");
        model.reset(new Model(lv2Seeds));
        // LV2 gives the rate once, when the instance is made, so activation later only drops the
        // past and does not set a rate.
        model->setHostRate(rate);
        // A new instance starts with no port connected, so the record of the old connections is
        // cleared. The cells themselves are kept and used again.
        for (auto& on : connected) {
            on = false;
        }
        audio.reset();
    }
};

// Runs one block with freshly connected audio ports and the control ports as earlier actions left
// them, then compares audio, latency, meters and the stray cell.
void lv2Run(Lv2& l, Reader& in)
{
    const std::uint32_t frames = framesFrom(in);
    const std::uint8_t mask = in.byte();
    // With the upper four bits all set, 16 of the 256 values, the lower four choose the connected
    // ports: 0xF7 leaves port 3, the second output, unconnected. 0xFF still connects all four.
    const bool allAudio = (mask & 0xF0) != 0xF0; // mostly all four connected
    // This frees the layout of the previous run, to which the ports still point. The loop below
    // sets all four audio ports again before run is called, so none keeps an old address.
    l.audio.reset(new Layout<float>(in, frames, in.byte() % Layout<float>::kinds));
    Layout<float> model(*l.audio);
    float* const ends[4] = {l.audio->inputs[0], l.audio->inputs[1], l.audio->outputs[0], l.audio->outputs[1]};
    for (std::uint32_t port = 0; port < 4; ++port) {
        lv2->connect_port(l.handle, port, allAudio || (mask >> port & 1) ? ends[port] : nullptr);
    }
    const bool processing = allAudio || (mask & 0x0F) == 0x0F;
    // The mark shows afterwards whether a port was written: connected cells must hold a new value,
    // disconnected ones must still hold the mark.
    for (int k = 0; k <= meterCount; ++k) {
        *l.cells[k] = -1234.5f;
    }
    fuzz::HostMode mode(in);
    mode.around([&] {
        lv2->run(l.handle, frames);
        return 0;
    });
    if (processing) {
        bool anyMeter = false;
        // Starts at 1 to leave out the latency port. With no meter port connected the model's
        // metering is switched off, as the module has no one to report to and its meters would
        // otherwise differ later.
        for (int k = 1; k <= meterCount; ++k) {
            anyMeter = anyMeter || l.connected[k];
        }
        l.model->setMetering(anyMeter);
        l.model->process(model.inputs[0], model.inputs[1], model.outputs[0], model.outputs[1], frames);
    }
    fuzz::expectSame(*l.audio, model,
                     processing ? "LV2 output differs from the engine's reference"
                                : "LV2 touched audio with a port left unconnected");
    // The latency is expected after every run, even for an empty block or one with an audio port
    // missing.
    expect(*l.cells[0] == (l.connected[0] ? static_cast<float>(product::latencyFrames) : -1234.5f),
           "LV2 latency port not written as one frame");
    for (int k = 0; k < meterCount; ++k) {
        // A connected meter port must hold the model's current reading whether or not this block
        // was processed. After a skipped block that is the reading of the last one.
        const float want = l.connected[k + 1] ? l.model->meter.reading(k) : -1234.5f;
        expect(sameBits(*l.cells[k + 1], want), "LV2 meter port differs from the model's reading");
    }
    expect(*l.stray == 99.0f, "LV2 wrote through a port it does not have");
}

void lv2Actions(Reader& in)
{
    Lv2 l;
    for (int k = 0; k <= meterCount; ++k) {
        l.cells[k].reset(new float(0.0f));
    }
    l.stray.reset(new float(99.0f));
    l.make(rateFrom(in));
    for (int actions = 0; in.more() && actions < 128; ++actions) {
        const std::uint8_t action = in.byte() % 7;
        if (!l.handle && action != 0) {
            continue;
        }
        switch (action) {
        case 0:
            l.make(rateFrom(in));
            break;
        case 1: {
            // A control port connected, disconnected, or one it does not have.
            const std::uint8_t pick = in.byte();
            // Picks below 200 give a real control port, from 4 to 4 + meterCount. Above that the
            // remainder of 50 is added to the last real port, so 200 and 250 still name that port
            // and 201 the first one past it.
            const std::uint32_t port = pick < 200 ? 4 + pick % (meterCount + 1) : 4 + meterCount + pick % 50;
            if (port < 5 + meterCount) {
                const bool on = in.byte() & 1;
                l.connected[port - 4] = on;
                lv2->connect_port(l.handle, port, on ? l.cells[port - 4].get() : nullptr);
            } else {
                // Picks from 251 on hand over the largest port number, the rest a number just past
                // the end. The stray cell must keep its 99, which lv2Run checks.
                lv2->connect_port(l.handle, pick < 250 ? port : 0xFFFFFFFFu, l.stray.get());
            }
            break;
        }
        case 2:
            lv2->activate(l.handle);
            // Activation may come twice without a deactivation between. Each time the model drops
            // its past and keeps the rate from the instance's making.
            l.model->forgetThePast();
            break;
        case 3:
            // Optional in a descriptor: a host calls it only where given.
            if (lv2->deactivate) {
                lv2->deactivate(l.handle);
            }
            break;
        case 4:
        case 5:
            lv2Run(l, in);
            break;
        default: {
            static const char* const uris[] = {
                "http://lv2plug.in/ns/ext/state#interface", "http://lv2plug.in/ns/ext/options#interface",
                "http://lv2plug.in/ns/ext/worker#interface", "", "urn:saltmoor:brinkwall"};
            expect(lv2->extension_data(uris[in.byte() % 5]) == nullptr, "LV2 offered extension data");
            const std::uint32_t index = in.byte() % 3;
            // Index 0 must give the very descriptor found at start-up, and the others null, which
            // is how an LV2 host knows the list has ended.
            expect((lv2Entry(index) == lv2) == (index == 0) && (index == 0 || !lv2Entry(index)),
                   "LV2 library describes other than its one plug-in");
            break;
        }
        }
    }
}

// ---------------------------------------------------------------- LADSPA

// One instance through its descriptor, as a careless host may use it (the
// LV2 build's ports, on LADSPA's records): ports left unconnected or
// connected to cells of exactly one value, activation and deactivation in
// any order without a new instance, any whole rate.
struct Ladspa {
    // The unit that owns the module's instance: cleanup clears it after handing it back, so
    // calling cleanup twice, from make and then from the destructor, does not release it twice.
    LADSPA_Handle handle = nullptr;
    std::unique_ptr<Model> model;
    std::unique_ptr<float> cells[meterCount + 1]; // the latency port, then the meters
    bool connected[meterCount + 1] = {};
    std::unique_ptr<Layout<float>> audio; // what the audio ports point into
    std::unique_ptr<float> stray;         // handed for ports it does not have

    ~Ladspa() { cleanup(); }
    void cleanup()
    {
        if (handle) {
            ladspa->cleanup(handle);
            handle = nullptr;
        }
    }
    void make(unsigned long rate)
    {
        cleanup();
        handle = ladspa->instantiate(ladspa, rate);
        expect(handle != nullptr, "LADSPA refused to instantiate");
        model.reset(new Model(ladspaSeeds));
        // LADSPA takes a whole rate, so the model is given that same whole number widened to
        // double and not the fraction it may have been drawn from.
        model->setHostRate(static_cast<double>(rate));
        for (auto& on : connected) {
            on = false;
        }
        audio.reset();
    }
};

// A LADSPA host's rate: the usual ones, or any whole number.
unsigned long ladspaRateFrom(Reader& in)
{
    const double rate = rateFrom(in);
    // The range test comes before the cast, as casting a negative or too large double to an
    // integer is undefined. A not-a-number fails the first comparison and so takes raw bits
    // instead; 0.5 passes and becomes 0.
    return rate >= 0.0 && rate < 4294967296.0 ? static_cast<unsigned long>(rate)
                                              : static_cast<unsigned long>(in.bits(sizeof(unsigned long)));
}

// Follows lv2Run step by step on LADSPA's records. A change to what one of the two expects of
// ports, meters or latency usually belongs in the other too.
void ladspaRun(Ladspa& l, Reader& in)
{
    const std::uint32_t frames = framesFrom(in);
    const std::uint8_t mask = in.byte();
    const bool allAudio = (mask & 0xF0) != 0xF0; // mostly all four connected
    // As in lv2Run, the ports still point to the layout this frees, so all four have to be
    // connected again before the run below.
    l.audio.reset(new Layout<float>(in, frames, in.byte() % Layout<float>::kinds));
    Layout<float> model(*l.audio);
    float* const ends[4] = {l.audio->inputs[0], l.audio->inputs[1], l.audio->outputs[0], l.audio->outputs[1]};
    for (unsigned long port = 0; port < 4; ++port) {
        ladspa->connect_port(l.handle, port, allAudio || (mask >> port & 1) ? ends[port] : nullptr);
    }
    const bool processing = allAudio || (mask & 0x0F) == 0x0F;
    for (int k = 0; k <= meterCount; ++k) {
        *l.cells[k] = -1234.5f;
    }
    fuzz::HostMode mode(in);
    mode.around([&] {
        ladspa->run(l.handle, frames);
        return 0;
    });
    if (processing) {
        bool anyMeter = false;
        for (int k = 1; k <= meterCount; ++k) {
            anyMeter = anyMeter || l.connected[k];
        }
        // Set before the model processes the block, because it decides whether this block moves
        // the meters.
        l.model->setMetering(anyMeter);
        l.model->process(model.inputs[0], model.inputs[1], model.outputs[0], model.outputs[1], frames);
    }
    fuzz::expectSame(*l.audio, model,
                     processing ? "LADSPA output differs from the engine's reference"
                                : "LADSPA touched audio with a port left unconnected");
    expect(*l.cells[0] == (l.connected[0] ? static_cast<float>(product::latencyFrames) : -1234.5f),
           "LADSPA latency port not written as one frame");
    for (int k = 0; k < meterCount; ++k) {
        const float want = l.connected[k + 1] ? l.model->meter.reading(k) : -1234.5f;
        expect(sameBits(*l.cells[k + 1], want), "LADSPA meter port differs from the model's reading");
    }
    expect(*l.stray == 99.0f, "LADSPA wrote through a port it does not have");
}

void ladspaActions(Reader& in)
{
    Ladspa l;
    for (int k = 0; k <= meterCount; ++k) {
        l.cells[k].reset(new float(0.0f));
    }
    l.stray.reset(new float(99.0f));
    l.make(ladspaRateFrom(in));
    for (int actions = 0; in.more() && actions < 128; ++actions) {
        switch (in.byte() % 7) {
        case 0:
            l.make(ladspaRateFrom(in));
            break;
        case 1: {
            // A control port connected, disconnected, or one it does not have.
            const std::uint8_t pick = in.byte();
            // The same numbering as in lv2Actions: four audio ports, the latency port at 4, then
            // the meters. A pick of 200 still gives the last meter port.
            const unsigned long port = pick < 200 ? 4 + pick % (meterCount + 1) : 4 + meterCount + pick % 50;
            if (port < 5 + meterCount) {
                const bool on = in.byte() & 1;
                l.connected[port - 4] = on;
                ladspa->connect_port(l.handle, port, on ? l.cells[port - 4].get() : nullptr);
            } else {
                ladspa->connect_port(l.handle, pick < 250 ? port : ~0ul, l.stray.get());
            }
            break;
        }
        case 2:
            ladspa->activate(l.handle);
            l.model->forgetThePast();
            break;
        case 3:
            // Optional in a descriptor: a host calls it only where given.
            if (ladspa->deactivate) {
                ladspa->deactivate(l.handle);
            }
            break;
        case 4:
        case 5:
            ladspaRun(l, in);
            break;
        default: {
            // Besides 0 and 1 the largest possible index is tried, which a descriptor function
            // must not turn into a valid entry through wrapping arithmetic.
            const unsigned long index = in.byte() % 3 == 2 ? ~0ul : in.byte() % 2;
            expect((ladspaEntry(index) == ladspa) == (index == 0) && (index == 0 || !ladspaEntry(index)),
                   "LADSPA library describes other than its one plug-in");
            break;
        }
        }
    }
}

} // namespace

// Called once by libFuzzer before the first input. It opens the four modules from beside the
// executable and stops the process if one is missing, since a run without it would seem to pass
// while testing nothing of that format.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const std::string here = host::executableDirectory();
    const std::string clapPath = here + formats::row(formats::Format::clap).location;
    const std::string vst3Path = here + formats::row(formats::Format::vst3).location;
    std::string error;
    clapLibrary = host::ClapLibrary::open(clapPath, error);
    vst3Module = host::Vst3Module::open(vst3Path, error);
    // The slash at the end is needed twice: LV2 passes bundle paths with it, and the library's
    // file name is appended to this string directly.
    lv2Bundle = here + formats::row(formats::Format::lv2).location + "/";
    // Loaded for good: the fuzzer reads every module's coverage after each
    // input, so none may be unloaded.
    void* lv2Library = dlopen((lv2Bundle + "brinkwall.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    lv2Entry =
        lv2Library ? reinterpret_cast<LV2_Descriptor_Function>(dlsym(lv2Library, "lv2_descriptor")) : nullptr;
    lv2 = lv2Entry ? lv2Entry(0) : nullptr;
    const std::string ladspaPath = here + formats::row(formats::Format::ladspa).location;
    void* ladspaLibrary = dlopen(ladspaPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    ladspaEntry =
        ladspaLibrary
            ? reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(ladspaLibrary, "ladspa_descriptor"))
            : nullptr;
    ladspa = ladspaEntry ? ladspaEntry(0) : nullptr;
    // The class search stands after the null test on the module, so it is reached only with an
    // open module. It is also what fills vst3Class for the rest of the run.
    if (!clapLibrary || !vst3Module || !vst3Module->firstEffectClass(vst3Class) || !lv2 || !ladspa) {
        std::fprintf(stderr, "format_actions_fuzzer: %s\n", error.c_str());
        std::abort();
    }
    clapLoop = fuzz::loopHookOf(clapPath);
    vst3Loop = fuzz::loopHookOf(host::vst3ModulePath(vst3Path));
    lv2Loop = fuzz::loopHookOf(lv2Bundle + "brinkwall.so");
    ladspaLoop = fuzz::loopHookOf(ladspaPath);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Reader in(data, size);
    // The first byte settles both format and loop, and the actions read on from the second. Stored
    // inputs depend on this and on the order of every later read, so an added or moved read gives
    // them another meaning.
    const std::uint8_t pick = in.byte();
    // The loop: the SSE2 loop, the wide path's baseline kernel, its AVX2
    // kernel (where the processor has it), or the module's own choice. The
    // top four first bytes are LADSPA's (none of the inputs kept as
    // regressions starts with one).
    if (pick >= 252) {
        // The four values 252 to 255 stand for loops 0 to 3. They are taken out first, which
        // leaves the split of the values below them as it is.
        ladspaLoop(pick - 252);
        ladspaActions(in);
        return 0;
    }
    // Remainder and quotient choose independently: 17 gives format 2, LV2, and 17 / 3 = 5, so loop
    // 1. The pattern repeats every 12 values, and 252 is 21 times 12, so the twelve pairs are
    // equally frequent.
    const int loop = pick / 3 % 4;
    switch (pick % 3) {
    case 0:
        clapLoop(loop);
        clapActions(in);
        break;
    case 1:
        vst3Loop(loop);
        vst3Actions(in);
        break;
    default:
        lv2Loop(loop);
        lv2Actions(in);
        break;
    }
    return 0;
}
