/*
 * Opens a plug-in from a location string and presents it as a StereoEffect, whatever its format.
 * The location is sorted into a format, that format's open function loads the library and turns
 * down what cannot run as a two-channel effect, and an adapter class then maps start, stop and
 * process onto the format's own calls. openStereoEffect puts the adapter inside a guard that stops
 * calling a plug-in once it has thrown. Refusals come back as a null result with the reason in
 * `error`. VST 2.4 set-up and closing calls share one process-wide lock, which their audio calls
 * do not take.
 */
#include "host/stereo_effect.h"

#include "formats/formats.h"
#include "host/clap_instance.h"
#include "host/declared_limits.h"
#include "host/plugin_library.h"
#include "host/vst2_instance.h"
#include "host/vst3_instance.h"
#include "interfaces/vst2_effect_opcodes.h"
#include "interfaces/vst2_limits.h"

#if defined(BRINKWALL_HOST_LV2)
#include "host/instance_per_start_effect.h"
#include "host/lv2_instance.h"
#endif
#if defined(BRINKWALL_HOST_LADSPA)
#include "host/ladspa_instance.h"
#endif

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <vector>

namespace brinkwall::host {

namespace {

// The length test is strict, so a text that is nothing but the ending does not match: ".clap"
// gives false and "a.clap" gives true. Case counts, so "a.CLAP" gives false as well.
bool endsWith(const std::string& text, const char* ending)
{
    const std::size_t n = std::char_traits<char>::length(ending);
    return text.size() > n && text.compare(text.size() - n, n, ending) == 0;
}

// "scheme:rest" with a scheme of two or more letters, which no file path on
// either system starts with ("C:" is a drive).
bool looksLikeUri(const std::string& text)
{
    const auto colon = text.find(':');
    // A colon at 1 is a drive and a colon at 0 leaves no scheme; "urn:x" has it at 3 and goes on.
    // A colon at 2 or later also means that text[0] exists when it is read.
    if (colon == std::string::npos || colon < 2 || !std::isalpha(static_cast<unsigned char>(text[0]))) {
        return false;
    }
    for (std::size_t i = 1; i < colon; ++i) {
        // isalnum is undefined for negative values, which a plain char holds for bytes above 0x7F
        // where char is signed, hence the cast.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

// A DAW makes, opens, sets up, switches and closes VST 2.4 effects on its
// one main thread; plug-ins rely on it (some entries build shared state
// unguarded), so here those calls are made one at a time across threads.
std::mutex& vst2MainThread()
{
    // Allocated once and never freed, so an effect destroyed late, during static destruction,
    // still finds a live mutex to lock.
    static std::mutex* lock = new std::mutex;
    return *lock;
}

// Adapter for one VST 2.4 effect. The plug-in may have more than two channels each way; the caller
// still passes two, and the rest are served from buffers that start() sizes.
class Vst2Effect final : public StereoEffect {
  public:
    // Made under vst2MainThread().
    Vst2Effect(std::unique_ptr<PluginLibrary> from, std::unique_ptr<Vst2Instance> made)
        : library(std::move(from)), effect(std::move(made))
    {
        // The effect is opened before it is asked anything. The vendor text is kept, so
        // pluginVendor() later needs neither a plug-in call nor the lock.
        effect->dispatch(effOpen);
        vendor = effect->text(effGetVendorString);
    }
    ~Vst2Effect() override
    {
        // Covers both the stop and the reset below, because closing the effect is one of the calls
        // that must not overlap another VST 2.4 effect's.
        const std::lock_guard<std::mutex> hold(vst2MainThread());
        unthrown([&] { stopHeld(); });
        effect.reset(); // effClose before the library goes
    }

    const char* formatName() const override { return formats::row(formats::Format::vst2).name; }
    // Ends a run still in force first, so the rate, the block size and the channel tables change
    // only while the effect is switched off. It may therefore be called again without a stop()
    // between.
    bool start(double sampleRate, std::int32_t maxBlock) override
    {
        const std::lock_guard<std::mutex> hold(vst2MainThread());
        stopHeld();
        // The rate travels in the dispatcher's float argument, the block size in its integer value
        // argument.
        effect->dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(sampleRate));
        effect->dispatch(effSetBlockSize, 0, maxBlock);
        // Channels beyond the first two (a side chain) read silence and
        // write into scratch, as on a DAW's stereo track.
        const AEffect& record = *effect->record();
        // A zero or negative maxBlock becomes a length of 0, not a huge size_t; a plug-in with
        // extra channels then has every non-empty block refused by run().
        const auto block = static_cast<std::size_t>(maxBlock > 0 ? maxBlock : 0);
        silence.assign(block, 0.0);
        // One stretch of `block` samples for each output past the second. With 4 outputs and a
        // block of 512 this is 1024 doubles: channel 2 starts at 0 and channel 3 at 512.
        spill.assign(block * static_cast<std::size_t>(record.numOutputs > 2 ? record.numOutputs - 2 : 0),
                     0.0);
        // All inputs share the one silent buffer. Entries 0 and 1 are replaced by run() on each
        // block, so what they hold here does not matter.
        inputChannels.assign(static_cast<std::size_t>(record.numInputs), silence.data());
        outputChannels.assign(static_cast<std::size_t>(record.numOutputs), nullptr);
        for (std::size_t c = 2; c < outputChannels.size(); ++c) {
            outputChannels[c] = spill.data() + (c - 2) * block;
        }
        // Switched on before processing is announced, and both after the rate and block size,
        // which a plug-in reads when it is switched on.
        effect->dispatch(effMainsChanged, 0, 1);
        effect->dispatch(effStartProcess);
        running = true;
        return true;
    }
    void stop() override
    {
        const std::lock_guard<std::mutex> hold(vst2MainThread());
        stopHeld();
    }
    bool process(float** inputs, float** outputs, std::int32_t frames) override
    {
        return run(inputs, outputs, frames);
    }
    bool process(double** inputs, double** outputs, std::int32_t frames) override
    {
        return run(inputs, outputs, frames);
    }
    // Read from the effect record at each call, so a delay the plug-in has changed since opening
    // is seen.
    std::int32_t latency() const override { return effect->record()->initialDelay; }
    std::string pluginId() const override { return std::to_string(effect->record()->uniqueID); }
    std::string pluginVendor() const override { return vendor; }
    // No read-only values are offered for this format: each index is refused and the caller's
    // variable stays as it was.
    bool outputValue(std::size_t, double&) const override { return false; }

  private:
    // The caller holds vst2MainThread(). That mutex is not recursive, so start() and the
    // destructor, which already have it, must come here and not to stop(). The flag makes a second
    // stop do nothing.
    void stopHeld()
    {
        if (running) {
            effect->stop();
            running = false;
        }
    }
    // One body for float and double blocks; Vst2Instance::process picks the plug-in's call by the
    // sample type.
    template <typename Sample> bool run(Sample** in, Sample** out, std::int32_t frames)
    {
        // A plain two-in, two-out plug-in takes the caller's arrays directly, and the tables are
        // left alone.
        if (inputChannels.size() == 2 && outputChannels.size() == 2) {
            effect->process(in, out, frames);
            return true;
        }
        // The silent and scratch buffers hold as many samples per channel as start() was told. A
        // longer block would make the plug-in run past them, so it is refused before any call.
        if (!running || frames < 0 || static_cast<std::size_t>(frames) > silence.size()) {
            return false;
        }
        // Room in doubles serves either sample size.
        inputChannels[0] = in[0];
        // The caller's pointers may differ from block to block, so the main pair is put in afresh
        // each time.
        inputChannels[1] = in[1];
        outputChannels[0] = out[0];
        outputChannels[1] = out[1];
        // The tables are void* so that the same ones serve both sample sizes. For floats, at most
        // the first half of each scratch stretch is used, and zeroed doubles also read as zero
        // floats.
        effect->process(reinterpret_cast<Sample**>(inputChannels.data()),
                        reinterpret_cast<Sample**>(outputChannels.data()), frames);
        return true;
    }

    // Must stay declared before `effect`: members are destroyed in reverse order, so the plug-in's
    // code is still loaded when the effect is closed, even if effOpen throws in the constructor
    // and the destructor never runs.
    std::unique_ptr<PluginLibrary> library;
    std::unique_ptr<Vst2Instance> effect;
    std::string vendor;
    bool running = false;
    std::vector<double> silence, spill;
    // Two entries until start() sizes them to the plug-in's real channel counts.
    std::vector<void*> inputChannels = std::vector<void*>(2), outputChannels = std::vector<void*>(2);
};

// Loads the library, finds its entry, makes the effect, and then checks in turn that it is no
// instrument, has enough channels and can process the wanted sample size.
std::unique_ptr<StereoEffect> openVst2(const std::string& path, SampleSize size, std::string& error)
{
    auto library = PluginLibrary::open(path, error);
    if (!library) {
        return nullptr;
    }
    const Vst2Entry entry = vst2Entry(*library);
    if (!entry) {
        error = "plug-in " + path + " exports no VST 2.4 entry (VSTPluginMain or main)";
        return nullptr;
    }
    // Held until return, so the Vst2Effect constructor runs under it too. It is declared before
    // `effect`, so on a refusal below the effect is destroyed with the lock still held, and
    // `library`, declared earlier still, is unloaded last.
    const std::lock_guard<std::mutex> hold(vst2MainThread());
    auto effect = Vst2Instance::create(entry, plainHostCallback);
    if (!effect) {
        error = "plug-in " + path + " is not a VST 2.4 effect (its entry gave no effect record)";
        return nullptr;
    }
    const AEffect& record = *effect->record();
    // Either sign is enough; the category is asked for only when the flag is not set.
    if ((record.flags & effFlagsIsSynth) || effect->dispatch(effGetPlugCategory) == kPlugCategSynth) {
        error = "plug-in " + path + " is an instrument, not an effect";
        return nullptr;
    }
    // The lower bound also turns away negative counts, which start() would otherwise cast to
    // enormous table sizes. The upper bound limits the scratch memory a record can ask for.
    if (record.numInputs < 2 || record.numOutputs < 2 || record.numInputs > 64 || record.numOutputs > 64) {
        error = "plug-in " + path + " has " + std::to_string(record.numInputs) + " inputs and " +
                std::to_string(record.numOutputs) +
                " outputs; only stereo effects are hosted (2 and 2, or more, the first two being the main "
                "pair)";
        return nullptr;
    }
    const bool twice = size == SampleSize::twice;
    // Support is tested for the requested sample size alone: a plug-in that handles only 32-bit
    // samples passes for one size and is refused for the other.
    if (!(record.flags & (twice ? effFlagsCanDoubleReplacing : effFlagsCanReplacing))) {
        error = "plug-in " + path + " cannot process " + (twice ? "64-bit" : "32-bit") +
                " samples in place of its output";
        return nullptr;
    }
    return std::make_unique<Vst2Effect>(std::move(library), std::move(effect));
}

// A CLAP plug-in's read-only parameters, and the default of each, its
// value when the plug-in neither reported one nor answers for it.
std::vector<OutputValue> clapOutputs(const ClapInstance& instance, std::vector<double>& defaults)
{
    std::vector<OutputValue> outputs;
    const auto* params = instance.extension<clap_plugin_params>(CLAP_EXT_PARAMS);
    // The extension is optional, and its function pointers are tested as well, so a plug-in
    // lacking any of them simply has no outputs.
    const std::uint32_t count =
        params && params->count && params->get_info ? params->count(instance.plugin()) : 0;
    // clapFit has already refused a larger count, but the plug-in is asked again here, so the loop
    // keeps its own cap.
    for (std::uint32_t k = 0; k < count && k < mostListed; ++k) {
        clap_param_info info{};
        if (params->get_info(instance.plugin(), k, &info) && (info.flags & CLAP_PARAM_IS_READONLY)) {
            // The name is a fixed array that may be full with no terminator, so its length is
            // bounded by strnlen. An output and its default are added together: defaults[i]
            // belongs to outputs[i], which outputValue() relies on.
            outputs.push_back({info.id, "", std::string(info.name, strnlen(info.name, sizeof info.name)),
                               info.min_value, info.max_value});
            defaults.push_back(info.default_value);
        }
    }
    return outputs;
}

class ClapEffect final : public StereoEffect {
  public:
    // `found` and `initial` must be of equal length and in the same order, as clapOutputs builds
    // them.
    ClapEffect(std::unique_ptr<ClapInstance> made, std::vector<OutputValue> found,
               std::vector<double> initial)
        : StereoEffect(std::move(found)), instance(std::move(made)), defaults(std::move(initial))
    {
    }

    const char* formatName() const override { return formats::row(formats::Format::clap).name; }
    bool start(double sampleRate, std::int32_t maxBlock) override
    {
        // Brings an instance that is still active back to rest, since CLAP does not allow
        // activating it twice. Processing is started only if the activation succeeds, and a
        // maxBlock below 1 is refused before the plug-in is called.
        stop();
        return maxBlock > 0 && instance->activate(sampleRate, 1, static_cast<std::uint32_t>(maxBlock)) &&
               instance->startProcessing();
    }
    // CLAP wants processing ended before deactivation. start() calls this first even on a fresh
    // instance, so both calls must accept one that was never activated.
    void stop() override
    {
        instance->stopProcessing();
        instance->deactivate();
    }
    bool process(float** inputs, float** outputs, std::int32_t frames) override
    {
        // A negative count is refused before the cast, which would turn -1 into 4294967295 frames.
        // Any status other than the error one counts as success.
        return frames >= 0 &&
               instance->process(inputs, outputs, static_cast<std::uint32_t>(frames)) != CLAP_PROCESS_ERROR;
    }
    bool process(double** inputs, double** outputs, std::int32_t frames) override
    {
        return frames >= 0 &&
               instance->process(inputs, outputs, static_cast<std::uint32_t>(frames)) != CLAP_PROCESS_ERROR;
    }
    std::int32_t latency() const override
    {
        const auto* reported = instance->extension<clap_plugin_latency>(CLAP_EXT_LATENCY);
        const std::uint32_t frames = reported ? reported->get(instance->plugin()) : 0;
        // A count too large for the signed result is reported as 0; 0x80000000 would otherwise
        // come out negative.
        return frames <= 0x7FFFFFFFu ? static_cast<std::int32_t>(frames) : 0;
    }
    std::string pluginId() const override
    {
        const clap_plugin_descriptor* descriptor = instance->plugin()->desc;
        // Both the descriptor and its field may be null, and a std::string must not be built from
        // a null pointer.
        return descriptor && descriptor->id ? descriptor->id : "";
    }
    std::string pluginVendor() const override
    {
        const clap_plugin_descriptor* descriptor = instance->plugin()->desc;
        return descriptor && descriptor->vendor ? descriptor->vendor : "";
    }
    bool outputValue(std::size_t index, double& value) const override
    {
        // Guards both outputs() and defaults, which are indexed alike below.
        if (index >= outputs().size()) {
            return false;
        }
        // Some plug-ins never send their read-only values as events: for
        // those, what the plug-in answers when asked, as a host shows it.
        const clap_id id = outputs()[index].id;
        // Three sources in order: the last value the plug-in reported, its answer when asked, and
        // the parameter's default. `params` is not tested because an entry in outputs() exists
        // only if clapOutputs found that extension. The default also overwrites whatever a failed
        // get_value left behind.
        if (!instance->reportedValue(id, value)) {
            const auto* params = instance->extension<clap_plugin_params>(CLAP_EXT_PARAMS);
            if (!params->get_value || !params->get_value(instance->plugin(), id, &value)) {
                value = defaults[index];
            }
        }
        return true;
    }

  private:
    std::unique_ptr<ClapInstance> instance;
    std::vector<double> defaults;
};

// One of the plug-ins a file holds: how an error lists it, and the names a
// PATH#ID may give it by.
struct Candidate {
    std::string label;
    // Compared exactly, capitals included. CLAP gives one name, the plug-in's ID; VST 3 gives two,
    // the class ID and the class name.
    std::vector<std::string> names;
};

// Why a plug-in declaring `count` of `what` is not hosted.
std::string tooMany(std::uint64_t count, const std::string& what, std::uint64_t most)
{
    // Returns a clause, not a sentence, so that it fits behind a colon or inside brackets. The
    // count is unsigned, so callers with signed counts rule out negative ones first.
    return "it declares " + std::to_string(count) + " " + what + "; this host takes at most " +
           std::to_string(most);
}

// How a format words the refusals of chooseEffect.
struct Refusals {
    const char* format;      // "CLAP"
    const char* kind;        // what the file holds none of: "CLAP plug-in"
    const char* offersNone;  // when it holds nothing at all
    std::string stereoShape; // what a stereo effect has, in brackets
};

// The plug-in of a file that PATH#ID names, else the first that opens as a
// stereo effect: open(k, why) gives candidates[k]'s effect, or null and why
// not. Otherwise null, and `error` lists what the file holds, each with
// why it does not serve.
template <typename Open>
std::unique_ptr<StereoEffect> chooseEffect(const std::string& path, const std::string& id,
                                           const std::vector<Candidate>& candidates, const Refusals& words,
                                           Open&& open, std::string& error)
{
    // Builds the list for the error text, such as "a (it declares no audio ports); b (it cannot be
    // created)".
    std::string held;
    const auto list = [&](const std::string& what, const std::string& why) {
        held += (held.empty() ? "" : "; ") + what + (why.empty() ? "" : " (" + why + ")");
    };
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        const Candidate& candidate = candidates[k];
        // When an ID is given, the plug-ins it does not name are listed without being opened, so
        // none of them is created just to reach the one wanted.
        if (!id.empty() &&
            std::find(candidate.names.begin(), candidate.names.end(), id) == candidate.names.end()) {
            list(candidate.label, "");
            continue;
        }
        std::string why;
        // Tried in the file's order, and the first success ends the search, so later plug-ins are
        // never created.
        auto effect = open(k, why);
        if (effect) {
            return effect;
        }
        // The named plug-in was found but does not serve. The search ends here with its reason; a
        // later one of the same name is not tried.
        if (!id.empty()) {
            error = "plug-in " + path + "#" + id + " is not a stereo " + words.format +
                    " effect this host can run: " + why;
            return nullptr;
        }
        list(candidate.label, why);
    }
    // Plug-ins passed over above were added to the list, so an empty one stands for a file with
    // nothing to offer. Otherwise the wording depends on whether a particular plug-in was asked
    // for.
    if (held.empty()) {
        error = "plug-in " + path + " " + words.offersNone;
    } else if (!id.empty()) {
        error = "plug-in " + path + " holds no " + words.kind + " " + id + "; it holds " + held;
    } else {
        error = "plug-in " + path + " holds no stereo " + words.format + " effect this host can run " +
                words.stereoShape + ": " + held;
    }
    return nullptr;
}

// Why a CLAP plug-in cannot be hosted as a stereo effect, or "" with its
// ports handed to the instance.
std::string clapFit(ClapInstance& instance, bool twice)
{
    const auto* ports = instance.extension<clap_plugin_audio_ports>(CLAP_EXT_AUDIO_PORTS);
    if (!ports) {
        return "it declares no audio ports";
    }
    const auto* params = instance.extension<clap_plugin_params>(CLAP_EXT_PARAMS);
    // Parameters are optional: without the extension the count is 0 and passes.
    const std::uint32_t parameters = params && params->count ? params->count(instance.plugin()) : 0;
    if (parameters > mostListed) {
        return tooMany(parameters, "parameters", mostListed);
    }
    // Index 0 is the input side and 1 the output side, in both arrays.
    std::vector<std::uint32_t> channels[2];
    std::uint32_t main[2] = {0, 0};
    for (const bool isInput : {true, false}) {
        const char* way = isInput ? "input" : "output";
        const std::uint32_t count = ports->count(instance.plugin(), isInput);
        // Refused before any port is described, which bounds the loop below and the channel lists
        // it fills.
        if (count > mostBuses) {
            return tooMany(count, std::string("audio ") + way + " ports", mostBuses);
        }
        bool found = false;
        // Wider than the 32-bit counts added to it, so the sum cannot wrap round and slip under
        // the limit.
        std::uint64_t total = 0;
        for (std::uint32_t p = 0; p < count; ++p) {
            clap_audio_port_info info{};
            // One undescribed port refuses the plug-in, because usePorts needs the channel count
            // of each.
            if (!ports->get(instance.plugin(), p, isInput, &info)) {
                return "it does not describe its audio port " + std::to_string(p);
            }
            total += info.channel_count;
            channels[isInput ? 0 : 1].push_back(info.channel_count);
            // The 64-bit flag matters only for 64-bit processing, and only the main port is asked
            // for it; side ports just have their channels counted.
            const bool stereoMain = (info.flags & CLAP_AUDIO_PORT_IS_MAIN) && info.channel_count == 2 &&
                                    (!twice || (info.flags & CLAP_AUDIO_PORT_SUPPORTS_64BITS));
            // The first port that qualifies is taken, wherever it stands in the list; later ones
            // do not replace it.
            if (stereoMain && !found) {
                main[isInput ? 0 : 1] = p;
                found = true;
            }
        }
        if (total > mostChannels) {
            return tooMany(total, std::string("audio ") + way + " channels", mostChannels);
        }
        // Tested before `found`, which would be false here too, so that a plug-in without inputs
        // gets the more telling reason.
        if (isInput && count == 0) {
            return "it has no audio input: not an effect";
        }
        if (!found) {
            return std::string("no main ") + (isInput ? "input" : "output") + " of two channels" +
                   (twice ? " that processes 64-bit samples" : "");
        }
    }
    // Reached only when both directions fit. It passes on the layout of all ports, side ones
    // included, and where the main pair stands among them.
    instance.usePorts(channels[0], channels[1], main[0], main[1]);
    return "";
}

std::unique_ptr<StereoEffect> openClap(const std::string& path, const std::string& id, SampleSize size,
                                       std::string& error)
{
    auto library = ClapLibrary::open(path, error);
    if (!library) {
        return nullptr;
    }
    const clap_plugin_factory* factory = library->factory();
    const std::uint32_t count = factory->get_plugin_count(factory);
    // Checked before the descriptors are read, so a senseless count does not set off a long loop.
    if (count > mostListed) {
        error = "plug-in " + path +
                " is not a CLAP library this host can read: " + tooMany(count, "plug-ins", mostListed);
        return nullptr;
    }
    std::vector<const clap_plugin_descriptor*> descriptors;
    std::vector<Candidate> candidates;
    for (std::uint32_t k = 0; k < count; ++k) {
        const clap_plugin_descriptor* descriptor = factory->get_plugin_descriptor(factory, k);
        // Entries without a descriptor or an ID are skipped in both lists together, so an index
        // from chooseEffect fits both but may differ from the factory's. If factory entry 1 is
        // null, candidate 1 is factory entry 2.
        if (descriptor && descriptor->id) {
            descriptors.push_back(descriptor);
            candidates.push_back({descriptor->id, {descriptor->id}});
        }
    }
    const bool twice = size == SampleSize::twice;
    const Refusals words{"CLAP", "CLAP plug-in", "offers no CLAP plug-in",
                         std::string("(one main input and one main output of two channels") +
                             (twice ? ", 64-bit" : "") + ")"};
    return chooseEffect(
        path, id, candidates, words,
        [&](std::size_t k, std::string& why) -> std::unique_ptr<StereoEffect> {
            // `library` is passed on without being moved, since this runs again for the next
            // candidate if this one does not fit.
            auto instance = ClapInstance::create(library, descriptors[k]->id);
            // An empty `why` means the plug-in fits, and clapFit has then also given the instance
            // its ports. On a refusal the instance ends here, before the next candidate is made.
            why = instance ? clapFit(*instance, twice) : "it cannot be created";
            if (!why.empty()) {
                return nullptr;
            }
            std::vector<double> defaults;
            // Read while `instance` is still owned here; the next statement moves it into the
            // effect.
            auto outputs = clapOutputs(*instance, defaults);
            return std::make_unique<ClapEffect>(std::move(instance), std::move(outputs), std::move(defaults));
        },
        error);
}

// The characters of a VST 3 string (UTF-16) in UTF-8, up to its end or
// its terminator.
template <std::size_t Size> std::string utf8(const vst3::char16 (&text)[Size])
{
    std::string out;
    for (std::size_t i = 0; i < Size && text[i] != 0; ++i) {
        std::uint32_t c = text[i];
        // A high half followed by a low half makes one character, and ++i consumes the second
        // unit. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The test on i + 1 keeps
        // a high half in the last place from reading past the array.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < Size && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00u);
        } else if (c >= 0xD800 && c < 0xE000) {
            // A lone half has no valid UTF-8 form, so the replacement character stands in and
            // conversion goes on with the next unit.
            c = 0xFFFD; // half a pair
        }
        // The value's range sets the length, from one byte to four, with six bits in each byte
        // after the first. 0xE9 becomes C3 A9, and 0x1F600 becomes F0 9F 98 80.
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// A VST 3 plug-in's shown read-only parameters, their ranges in its own
// units (normalizedParamToPlain of 0 and 1).
std::vector<OutputValue> vst3Outputs(const Vst3Instance& instance)
{
    std::vector<OutputValue> outputs;
    Vst3Controller* controller = instance.controller();
    const std::int32_t count = controller->vtable->getParameterCount(controller);
    // A negative count ends the loop at once, so the cast sees only values from 0 up.
    for (std::int32_t k = 0; k < count && static_cast<std::uint64_t>(k) < mostListed; ++k) {
        vst3::ParameterInfo info{};
        // Parameters that are not described, that can be written or that are hidden are left out,
        // so a position in the result is not the controller's index; later calls go by the
        // parameter's ID.
        if (controller->vtable->getParameterInfo(controller, k, &info) != vst3::kResultOk ||
            !(info.flags & vst3::kIsReadOnly) || (info.flags & vst3::kIsHidden)) {
            continue;
        }
        const auto plain = [&](double normalised) {
            return controller->vtable->normalizedParamToPlain(controller, info.id, normalised);
        };
        outputs.push_back({info.id, "", utf8(info.title), plain(0.0), plain(1.0)});
    }
    return outputs;
}

// Adapter for one VST 3 class. The sample size is fixed when it is opened, and blocks of the other
// size are refused without calling the plug-in.
class Vst3Effect final : public StereoEffect {
  public:
    Vst3Effect(std::unique_ptr<Vst3Instance> made, SampleSize size, std::string id,
               std::vector<OutputValue> found)
        : StereoEffect(std::move(found)), instance(std::move(made)),
          sampleSize(size == SampleSize::twice ? vst3::kSample64 : vst3::kSample32), classId(std::move(id))
    {
    }

    const char* formatName() const override { return formats::row(formats::Format::vst3).name; }
    bool start(double sampleRate, std::int32_t maxBlock) override
    {
        // Ends any earlier run, so start() may be repeated to change the rate or the block size.
        instance->stop();
        return instance->start(sampleRate, maxBlock, sampleSize);
    }
    void stop() override { instance->stop(); }
    bool process(float** inputs, float** outputs, std::int32_t frames) override
    {
        return sampleSize == vst3::kSample32 && instance->process(inputs, outputs, frames) == vst3::kResultOk;
    }
    bool process(double** inputs, double** outputs, std::int32_t frames) override
    {
        return sampleSize == vst3::kSample64 && instance->process(inputs, outputs, frames) == vst3::kResultOk;
    }
    std::int32_t latency() const override
    {
        Vst3Processor* processor = instance->processor();
        const std::uint32_t frames = processor->vtable->getLatencySamples(processor);
        // As for CLAP, a count beyond the signed range is reported as 0 and not as a negative
        // number.
        return frames <= 0x7FFFFFFFu ? static_cast<std::int32_t>(frames) : 0;
    }
    std::string pluginId() const override { return classId; }
    bool outputValue(std::size_t index, double& value) const override
    {
        if (index >= outputs().size()) {
            return false;
        }
        const std::uint32_t id = outputs()[index].id;
        Vst3Controller* controller = instance->controller();
        double normalised = 0.0;
        // Both sources give a value on the 0 to 1 scale: the last one the plug-in reported or,
        // failing that, the controller's present one.
        if (!instance->reportedValue(id, normalised)) {
            normalised = controller->vtable->getParamNormalized(controller, id);
        }
        // Converted whichever source it came from, so the result is in the same units as the range
        // vst3Outputs recorded.
        value = controller->vtable->normalizedParamToPlain(controller, id, normalised);
        return true;
    }

  private:
    std::unique_ptr<Vst3Instance> instance;
    std::int32_t sampleSize;
    std::string classId;
};

// The class ID as the 32 hexadecimal digits hosts show: its four words as
// declared, whatever the order Windows keeps the first three fields' bytes
// in (COM's).
std::string classIdText(const vst3::Uid& id)
{
#if defined(_WIN32)
    // Undoes the little-endian storage of one four-byte and two two-byte fields; the last eight
    // bytes stay in place. Stored bytes 78 56 34 12 are read at 3, 2, 1, 0 and print as 12345678.
    static constexpr int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
#else
    static constexpr int order[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
#endif
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (const int at : order) {
        // The upper four bits come first, so each byte gives two digits and the text is 32 long.
        // Letters are capitals, which a PATH#ID must match.
        text += digits[id.bytes[at] >> 4];
        text += digits[id.bytes[at] & 15];
    }
    return text;
}

// Says why a VST 3 class cannot be hosted as a stereo effect, or returns "" when it can. The
// limits are checked before the shape, so an absurd declaration is refused before more is asked.
std::string vst3Fit(Vst3Instance& instance, bool twice)
{
    Vst3Component* component = instance.component();
    Vst3Processor* processor = instance.processor();
    Vst3Controller* controller = instance.controller();
    const std::int32_t parameters = controller->vtable->getParameterCount(controller);
    // The sign is tested before the cast, so a negative count is treated as none and not as a huge
    // one.
    if (parameters > 0 && static_cast<std::uint64_t>(parameters) > mostListed) {
        return tooMany(static_cast<std::uint64_t>(parameters), "parameters", mostListed);
    }
    for (const std::int32_t direction : {vst3::kInput, vst3::kOutput}) {
        const char* way = direction == vst3::kInput ? "input" : "output";
        const std::int32_t buses = component->vtable->getBusCount(component, vst3::kAudio, direction);
        if (buses > 0 && static_cast<std::uint64_t>(buses) > mostBuses) {
            return tooMany(static_cast<std::uint64_t>(buses), std::string("audio ") + way + " buses",
                           mostBuses);
        }
        std::uint64_t channels = 0;
        for (std::int32_t b = 0; b < buses; ++b) {
            vst3::BusInfo info{};
            // Buses that cannot be described or declare no channels add nothing to the total;
            // whether the main ones are usable is settled below.
            if (component->vtable->getBusInfo(component, vst3::kAudio, direction, b, &info) ==
                    vst3::kResultOk &&
                info.channelCount > 0) {
                channels += static_cast<std::uint64_t>(info.channelCount);
            }
        }
        if (channels > mostChannels) {
            return tooMany(channels, std::string("audio ") + way + " channels", mostChannels);
        }
    }
    // Looks at bus 0 alone, where clapFit searches all ports: a stereo main bus further down the
    // list does not qualify.
    const auto stereoMain = [&](std::int32_t direction) {
        vst3::BusInfo info{};
        return component->vtable->getBusCount(component, vst3::kAudio, direction) >= 1 &&
               component->vtable->getBusInfo(component, vst3::kAudio, direction, 0, &info) ==
                   vst3::kResultOk &&
               info.channelCount == 2 && info.busType == vst3::kMain;
    };
    // stereoMain would fail here as well; asking first gives a plug-in without inputs its own
    // reason.
    if (component->vtable->getBusCount(component, vst3::kAudio, vst3::kInput) < 1) {
        return "it has no audio input: not an effect";
    }
    if (!stereoMain(vst3::kInput) || !stereoMain(vst3::kOutput)) {
        return "its first audio buses are not a main input and output of two channels";
    }
    // Asked for the requested size alone, and anything but a plain yes is a refusal.
    if (processor->vtable->canProcessSampleSize(processor, twice ? vst3::kSample64 : vst3::kSample32) !=
        vst3::kResultTrue) {
        return std::string("it cannot process ") + (twice ? "64" : "32") + "-bit samples";
    }
    return "";
}

std::unique_ptr<StereoEffect> openVst3(const std::string& path, const std::string& id, SampleSize size,
                                       std::string& error)
{
    auto module = Vst3Module::open(path, error);
    if (!module) {
        return nullptr;
    }
    Vst3Factory* factory = module->factory();
    const std::int32_t declared = factory->vtable->countClasses(factory);
    // Counts every class the factory declares, not just effects, and does so before
    // effectClasses() is called.
    if (declared > 0 && static_cast<std::uint64_t>(declared) > mostListed) {
        error = "plug-in " + path + " is not a VST 3 module this host can read: " +
                tooMany(static_cast<std::uint64_t>(declared), "classes", mostListed);
        return nullptr;
    }
    // Named by its class ID or its name.
    const auto classes = module->effectClasses();
    std::vector<Candidate> candidates;
    for (const auto& effectClass : classes) {
        const std::string classId = classIdText(effectClass.id);
        // Listed as "Name (ID)", while PATH#ID may give either part by itself. Candidates follow
        // the order of `classes`, so one index serves both.
        candidates.push_back({effectClass.name + " (" + classId + ")", {classId, effectClass.name}});
    }
    const Refusals words{"VST 3", "VST 3 effect", "offers no VST 3 audio effect class",
                         "(a main audio input and output of two channels)"};
    return chooseEffect(
        path, id, candidates, words,
        [&](std::size_t k, std::string& why) -> std::unique_ptr<StereoEffect> {
            auto instance = Vst3Instance::create(module, classes[k].id);
            // As with CLAP, an empty `why` means it fits; otherwise the instance is destroyed
            // before the next class is tried.
            why = instance ? vst3Fit(*instance, size == SampleSize::twice) : "it cannot be created";
            if (!why.empty()) {
                return nullptr;
            }
            auto outputs = vst3Outputs(*instance);
            return std::make_unique<Vst3Effect>(std::move(instance), size, classIdText(classes[k].id),
                                                std::move(outputs));
        },
        error);
}

#if defined(BRINKWALL_HOST_LV2)
// Adds only the format's name and the plug-in's URI; starting, stopping and processing come from
// the base class.
class Lv2Effect final : public InstancePerStartEffect<Lv2Plugin, Lv2Instance> {
  public:
    // `found` is copied and not moved, because the same call reads found->outputs() and the order
    // in which arguments are evaluated is not fixed.
    explicit Lv2Effect(std::shared_ptr<const Lv2Plugin> found)
        : InstancePerStartEffect(found, found->outputs())
    {
    }

    const char* formatName() const override { return formats::row(formats::Format::lv2).name; }
    std::string pluginId() const override { return plugin().uri(); }
};
#endif

std::unique_ptr<StereoEffect> openLv2(const std::string& location, const std::string& id, SampleSize size,
                                      std::string& error)
{
#if defined(BRINKWALL_HOST_LV2)
    // Refused before anything is opened, since no LV2 plug-in could meet the request.
    if (size == SampleSize::twice) {
        error = "plug-in " + location + " is an LV2 plug-in, and LV2 carries 32-bit samples only";
        return nullptr;
    }
    auto plugin = Lv2Plugin::open(location, id, error);
    return plugin ? std::make_unique<Lv2Effect>(std::move(plugin)) : nullptr;
#else
    (void)size;
    (void)id;
    // Without LV2 support the location is still recognised, so the caller learns the real reason
    // and not a failed VST 2.4 load.
    error = "plug-in " + location + " is an LV2 plug-in, which this build cannot host";
    return nullptr;
#endif
}

} // namespace

namespace {

// Follows links. Any failure of stat counts as absent, a folder that may not be searched included.
bool exists(const std::string& path)
{
    struct stat status {};
    return stat(path.c_str(), &status) == 0;
}

using formats::Format;

// The format `location` names, and the plug-in in it: PATH#ID names one of
// the plug-ins a file or bundle holds when PATH exists and PATH#ID does not.
Format recognise(const std::string& location, std::string& path, std::string& id)
{
    path = location;
    id.clear();
    const auto hash = location.rfind('#');
    // A file whose own name contains '#' wins over a split. The last '#' is the one used:
    // "a#b.vst3#Comp" gives "a#b.vst3" and "Comp". A URI with a fragment stays whole, as the part
    // before its '#' is no existing path.
    if (hash != std::string::npos && hash > 0 && !exists(location) && exists(location.substr(0, hash))) {
        path = location.substr(0, hash);
        id = location.substr(hash + 1);
    }
    // Used only for the tests on the ending; `path` goes back to the caller with its separators.
    const std::string trimmed = withoutTrailingSeparators(path);
    // A folder with this ending is not taken for CLAP and falls through to the later tests.
    if (endsWith(trimmed, ".clap") && !isFolder(trimmed)) {
        return Format::clap;
    }
    if (endsWith(trimmed, ".vst3")) {
        return Format::vst3;
    }
    // A .lv2 name must be an existing folder, and a URI is considered only when no file has that
    // name, so a real path is never read as a URI.
    if ((endsWith(trimmed, ".lv2") && isFolder(trimmed)) || (!exists(path) && looksLikeUri(path))) {
        return Format::lv2;
    }
#if defined(BRINKWALL_HOST_LADSPA)
    // A LADSPA library is a shared library as a VST 2.4 one is, told apart
    // by its entry.
    if (isLadspaLibrary(path)) {
        return Format::ladspa;
    }
#endif
    // Whatever matched nothing ends here, missing files included, so the error for a wrong path
    // comes from the VST 2.4 opening.
    return Format::vst2;
}

// Sends the location to its format's open function. In a build without LADSPA that case runs on
// into VST 2.4, but recognise() then never returns it.
std::unique_ptr<StereoEffect> openEffect(const std::string& location, SampleSize size, std::string& error)
{
    std::string path, id;
    switch (recognise(location, path, id)) {
    case Format::clap:
        return openClap(path, id, size, error);
    case Format::vst3:
        return openVst3(path, id, size, error);
    case Format::lv2:
        return openLv2(path, id, size, error);
    case Format::ladspa:
#if defined(BRINKWALL_HOST_LADSPA)
        return openLadspa(path, id, size, error);
#endif
    case Format::vst2:
        break;
    }
    // An ID is set only when recognise() split the location at an existing file, so here it asks
    // for one plug-in of a library that has no choice to offer.
    if (!id.empty()) {
        error = "plug-in " + path + " is a VST 2.4 library, which holds one effect: " + location +
                " names a plug-in in it";
        return nullptr;
    }
    return openVst2(location, size, error);
}

// An effect whose plug-in's exceptions stop at it: the call that threw is
// refused, and so is every call after it, since the plug-in's state is then
// unknown and a host stops calling it. One more virtual call a block.
class GuardedEffect final : public StereoEffect {
  public:
    // The base is initialised before the member, so the outputs are read before `guarded` is moved
    // from.
    explicit GuardedEffect(std::unique_ptr<StereoEffect> guarded)
        : StereoEffect(guarded->outputs()), effect(std::move(guarded))
    {
    }

    const char* formatName() const override { return effect->formatName(); }
    bool start(double sampleRate, std::int32_t maxBlock) override
    {
        return call(false, [&] { return effect->start(sampleRate, maxBlock); });
    }
    void stop() override
    {
        // The value returned here only gives call() a result type; it is discarded.
        call(false, [&] {
            effect->stop();
            return true;
        });
    }
    bool process(float** inputs, float** outputs, std::int32_t frames) override
    {
        return call(false, [&] { return effect->process(inputs, outputs, frames); });
    }
    bool process(double** inputs, double** outputs, std::int32_t frames) override
    {
        return call(false, [&] { return effect->process(inputs, outputs, frames); });
    }
    std::int32_t latency() const override
    {
        // Once the plug-in has thrown, the latency reads as 0.
        return call(0, [&] { return effect->latency(); });
    }
    // What was read when it was opened.
    std::string pluginId() const override { return effect->pluginId(); }
    std::string pluginVendor() const override { return effect->pluginVendor(); }
    bool outputValue(std::size_t index, double& value) const override
    {
        return call(false, [&] { return effect->outputValue(index, value); });
    }

  private:
    // Memory running out is the caller's to say.
    template <typename Result, typename Call> Result call(Result refused, Call&& make) const
    {
        // After one exception the plug-in is not entered again through here; each caller gets its
        // own refusal value at once.
        if (threw) {
            return refused;
        }
        try {
            return make();
        } catch (const std::bad_alloc&) {
            // Must come before the catch-all. The flag stays unset, so the effect can still be
            // called afterwards.
            throw;
        } catch (...) {
            threw = true;
        }
        return refused;
    }

    std::unique_ptr<StereoEffect> effect;
    // Mutable because latency() and outputValue() are const yet must be able to record a throw.
    mutable bool threw = false;
};

// The code of the plug-in at `location` loaded once more, where this host
// loads it itself (lilv holds LV2's): what opens a plug-in unloads it as
// its exception passes, and the exception's type, message and destructor
// may be in that code, read by the catch that follows.
std::unique_ptr<PluginLibrary> holdCode(const std::string& location)
{
    // The error text is dropped: a library that fails to load here is reported by the opening that
    // follows, and a null result just means nothing extra is held.
    std::string path, id, ignored;
    const Format format = recognise(location, path, id);
    if (format == Format::lv2) {
        return nullptr;
    }
    // A VST 3 location may be a bundle folder, which the loader cannot open, so the path of the
    // module is loaded instead.
    return PluginLibrary::open(format == Format::vst3 ? vst3ModulePath(path) : path, ignored);
}

// What a plug-in threw, in words.
std::string thrown()
{
    try {
        // Throws the exception being handled again to find its type. Call this only from inside a
        // catch block: with no exception in flight, it ends the process.
        throw;
    } catch (const std::exception& e) {
        const char* what = e.what(); // a plug-in's may be null
        // The message is copied into a string of the host's own, so it stays valid after the
        // exception is gone.
        return what ? std::string("an exception (") + what + ")" : "an exception";
    } catch (...) {
        return "an exception";
    }
}

} // namespace

// A plug-in's exception ends its opening, never the caller: what it made is
// ended as the exception passes. Memory running out is the caller's to say.
// (On Windows no exception passes from a plug-in into this host at all:
// each module links its own runtime, and the plug-in's ends the process.)
std::unique_ptr<StereoEffect> openStereoEffect(const std::string& location, SampleSize size,
                                               std::string& error)
{
    // Declared outside the try so that it outlives the handlers, where the message is read and, at
    // the end, the exception object is destroyed.
    const auto code = holdCode(location);
    try {
        auto effect = openEffect(location, size, error);
        if (effect) {
            // The guard goes on after a successful opening; until then this try block catches what
            // the plug-in throws.
            return std::make_unique<GuardedEffect>(std::move(effect));
        }
        // openEffect has already put the reason in `error`.
        return nullptr;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        error = "plug-in " + location + " failed: it threw " + thrown() + " while it was opened";
    }
    return nullptr;
}

namespace {

// Opens the library by its format without making an effect. The result hides the type but keeps
// the matching deleter, so dropping the last copy releases the library properly.
std::shared_ptr<const void> keepLoaded(const std::string& location)
{
    std::string path, id, error;
    switch (recognise(location, path, id)) {
    case Format::clap:
        return ClapLibrary::open(path, error);
    case Format::vst3:
        return Vst3Module::open(path, error);
    case Format::lv2:
#if defined(BRINKWALL_HOST_LV2)
        return Lv2Plugin::open(path, id, error);
#else
        return nullptr;
#endif
    // As in openEffect, a build without LADSPA runs on to the VST 2.4 case.
    case Format::ladspa:
#if defined(BRINKWALL_HOST_LADSPA)
        return LadspaLibrary::open(path, error);
#endif
    case Format::vst2:
        break;
    }
    // The system's loader counts its loads: one held keeps the library and
    // its globals alive between jobs.
    return PluginLibrary::open(location, error);
}

} // namespace

// Keeps a plug-in's library loaded for as long as the result is held. Null means it could not be
// loaded; no reason is given.
std::shared_ptr<const void> keepPluginLoaded(const std::string& location)
{
    // Needed until the handlers are done, as in openStereoEffect. It is let go on return, and the
    // result then holds the library by itself.
    const auto code = holdCode(location);
    try {
        return keepLoaded(location);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return nullptr; // openStereoEffect says what it threw
    }
}

} // namespace brinkwall::host
