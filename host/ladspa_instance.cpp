/*
 * Loads a LADSPA library, picks a type from it that can run as a stereo effect, and drives
 * instances of it. openLadspa goes through LadspaPlugin::open, which asks the shared LadspaLibrary
 * for its descriptors and lets fit sort their ports into roles; the resulting LadspaEffect makes a
 * new LadspaInstance at each start. An instance owns the buffers its ports point at and holds its
 * plug-in, and through it the library, until cleanup has run. The calls that describe, make,
 * activate and end plug-ins share one process-wide lock; run is called outside it.
 */
#include "host/ladspa_instance.h"

#include "formats/formats.h"
#include "host/instance_per_start_effect.h"
#include "host/shared_library.h"
#include "host/vst2_instance.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace brinkwall::host {

namespace {

// Far beyond any real plug-in: a library that counts further is damaged.
constexpr unsigned long mostTypes = 4096;
constexpr unsigned long mostPorts = 4096;

// Hosts make, activate, deactivate and clean up instances on one thread;
// plug-ins rely on it (one library sets the process's locale while it
// makes an instance), so here those calls, and the entry's, are made one
// at a time across threads.
std::mutex& instantiationLock()
{
    // One lock serves all LADSPA libraries, so two different ones are held apart as well. It is a
    // plain std::mutex: code holding it must not call anything that takes it again.
    return SharedLibraries<LadspaLibrary>::mainThreadLock();
}

bool isWhiteSpaceFree(const char* text)
{
    // An empty label passes, since the loop finds nothing to reject.
    for (; *text; ++text) {
        if (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r') {
            return false;
        }
    }
    return true;
}

// Why this plug-in type cannot be hosted as a stereo effect, or "" with its
// ports described.
std::string fit(const LADSPA_Descriptor& record, std::vector<LadspaPlugin::Port>& ports,
                unsigned long audio[4], long& latency)
{
    // These four are called later without another check. activate and deactivate may be null and
    // are tested where they are used.
    if (!record.instantiate || !record.connect_port || !record.run || !record.cleanup) {
        return "it lacks one of instantiate, connect_port, run and cleanup";
    }
    // The count is checked before it bounds the loop below, and the three tables before they are
    // indexed. A single port's name may still be null.
    if (record.PortCount > mostPorts || !record.PortDescriptors || !record.PortNames ||
        !record.PortRangeHints) {
        return "its port tables are missing or implausibly long";
    }
    using Role = LadspaPlugin::Role;
    unsigned long inputs = 0, outputs = 0;
    ports.clear();
    latency = -1;
    for (unsigned long p = 0; p < record.PortCount; ++p) {
        const LADSPA_PortDescriptor kind = record.PortDescriptors[p];
        const bool input = (kind & LADSPA_PORT_INPUT) != 0, output = (kind & LADSPA_PORT_OUTPUT) != 0;
        const bool control = (kind & LADSPA_PORT_CONTROL) != 0, isAudio = (kind & LADSPA_PORT_AUDIO) != 0;
        // Equal flags mean both or neither is set, so a port that is input and output at once is
        // refused like one that is neither.
        if (input == output || control == isAudio) {
            return "its port " + std::to_string(p) + " is not one of an input or output of audio or control";
        }
        Role role = Role::controlIn;
        if (isAudio) {
            unsigned long& count = input ? inputs : outputs;
            // The slot is 0 for inputs or 2 for outputs, plus the count so far: the second audio
            // output finds count 1 and goes to audio[3], out R. From the third on a port is an
            // extra but still counted, so 3 inputs and 2 outputs are accepted.
            if (count < 2) {
                audio[(input ? 0 : 2) + count] = p;
            }
            role = count < 2 ? (input ? Role::audioIn : Role::audioOut)
                             : (input ? Role::extraIn : Role::extraOut);
            ++count;
        } else if (output) {
            role = Role::controlOut;
            const char* name = record.PortNames[p];
            // The first output control with a matching name wins; once latency is set, the test
            // for a negative value shuts out later ones.
            if (latency < 0 && name &&
                (std::strcmp(name, ladspaLatencyPortName) == 0 || std::strcmp(name, "_latency") == 0)) {
                latency = static_cast<long>(p);
            }
        }
        // One entry goes in for each port, whatever its role, so an index into this table is also
        // the LADSPA port number.
        ports.push_back({role, record.PortRangeHints[p]});
    }
    if (inputs == 0) {
        return "it has no audio input: not an effect";
    }
    if (inputs < 2 || outputs < 2) {
        return "it has " + std::to_string(inputs) +
               (inputs == 1 ? " audio input and " : " audio inputs and ") + std::to_string(outputs) +
               (outputs == 1 ? " output" : " outputs") +
               "; only stereo effects are hosted (2 and 2, or more, the first two being the pair)";
    }
    return "";
}

void listed(std::string& list, const std::string& what, const std::string& why)
{
    // Entries are parted by "; " and a reason follows in brackets: "gain (7)" with no reason, then
    // "echo (9)" with reason "mono", give "gain (7); echo (9) (mono)".
    list += (list.empty() ? "" : "; ") + what + (why.empty() ? "" : " (" + why + ")");
}

// The output controls but the latency's, as the plug-in declares them: its
// port index, name and bounds (not a number where it declares none).
std::vector<OutputValue> declaredOutputs(const LadspaPlugin& plugin)
{
    std::vector<OutputValue> outputs;
    const LADSPA_Descriptor& record = plugin.descriptor();
    const auto& ports = plugin.ports();
    for (unsigned long p = 0; p < ports.size(); ++p) {
        // latencyPort() is -1 when there is none, which equals no port index, so then no output
        // control is left out.
        if (ports[p].role != LadspaPlugin::Role::controlOut || static_cast<long>(p) == plugin.latencyPort()) {
            continue;
        }
        const LADSPA_PortRangeHint& hint = ports[p].hint;
        const auto bound = [&](int flag, float value) {
            return (hint.HintDescriptor & flag) ? static_cast<double>(value) : std::nan("");
        };
        // The port index doubles as the value's id: outputValue hands it back to controlOutput,
        // which looks it up in the same port table.
        outputs.push_back({static_cast<std::uint32_t>(p), "", record.PortNames[p] ? record.PortNames[p] : "",
                           bound(LADSPA_HINT_BOUNDED_BELOW, hint.LowerBound),
                           bound(LADSPA_HINT_BOUNDED_ABOVE, hint.UpperBound)});
    }
    return outputs;
}

// Adds the format's name and the plug-in's id and vendor to the base, which holds the plug-in and
// remakes the instance at each start.
class LadspaEffect final : public InstancePerStartEffect<LadspaPlugin, LadspaInstance> {
  public:
    // The pointer is copied into the base, not moved: the two arguments are evaluated in no fixed
    // order, and a move could empty it before declaredOutputs reads it.
    explicit LadspaEffect(std::shared_ptr<const LadspaPlugin> found)
        : InstancePerStartEffect(found, declaredOutputs(*found))
    {
    }

    const char* formatName() const override { return formats::row(formats::Format::ladspa).name; }
    std::string pluginId() const override { return std::to_string(plugin().descriptor().UniqueID); }
    std::string pluginVendor() const override
    {
        const char* maker = plugin().descriptor().Maker;
        return maker ? maker : "";
    }
};

} // namespace

std::shared_ptr<const LadspaLibrary> LadspaLibrary::open(const std::string& path, std::string& error)
{
    // The canonical path is the key, so that different spellings of one path meet in one loaded
    // library.
    return SharedLibraries<LadspaLibrary>::acquire(canonicalPath(path), error,
                                                   [&](std::string& why) { return load(path, why); });
}

std::unique_ptr<LadspaLibrary> LadspaLibrary::load(const std::string& path, std::string& error)
{
    auto library = PluginLibrary::open(path, error);
    if (!library) {
        return nullptr;
    }
    const auto entry = library->function<LADSPA_Descriptor_Function>(ladspaDescriptorEntry);
    if (!entry) {
        error = "plug-in " + path + " exports no LADSPA entry (" + ladspaDescriptorEntry + ")";
        return nullptr;
    }
    std::unique_ptr<LadspaLibrary> loaded(new LadspaLibrary);
    {
        const std::lock_guard<std::mutex> hold(instantiationLock());
        // A null answer ends the list, as LADSPA defines it; the cap ends the loop for an entry
        // that keeps answering.
        for (unsigned long index = 0; index < mostTypes; ++index) {
            const LADSPA_Descriptor* record = entry(index);
            if (!record) {
                break;
            }
            loaded->described.push_back(record);
        }
    }
    // The descriptors belong to the library, so the object that lists them also keeps it loaded.
    loaded->library = std::move(library);
    return loaded;
}

std::shared_ptr<const LadspaPlugin> LadspaPlugin::open(const std::string& path, const std::string& id,
                                                       std::string& error)
{
    auto library = LadspaLibrary::open(path, error);
    if (!library) {
        return nullptr;
    }
    std::string held;
    for (const LADSPA_Descriptor* record : library->types()) {
        // A type with no label, or with white space in it, is passed over and named in no message.
        // A library holding nothing else ends in the "describes no LADSPA plug-in" error.
        if (!record->Label || !isWhiteSpaceFree(record->Label)) {
            continue;
        }
        const std::string label = record->Label;
        const std::string uniqueId = std::to_string(record->UniqueID);
        // Either form matches: a type labelled echo with unique ID 1234 is found by "echo" and by
        // "1234". An empty id matches any type, and the first one that fits is taken.
        if (!id.empty() && id != label && id != uniqueId) {
            listed(held, label + " (" + uniqueId + ")", "");
            continue;
        }
        // Each type tried gets a new object, so the ports of a refused one leave nothing behind.
        std::shared_ptr<LadspaPlugin> plugin(new LadspaPlugin);
        const std::string why = fit(*record, plugin->portTable, plugin->audio, plugin->latencyIndex);
        if (why.empty()) {
            // Holding the library keeps the raw descriptor pointer valid for as long as the
            // plug-in lives.
            plugin->library = library;
            plugin->record = record;
            return plugin;
        }
        // A named type that cannot run ends the search with its own reason; without an id the
        // reason is collected and the next type tried.
        if (!id.empty()) {
            error = "plug-in " + path + "#" + id + " is not a stereo LADSPA effect this host can run: " + why;
            return nullptr;
        }
        listed(held, label + " (" + uniqueId + ")", why);
    }
    if (held.empty()) {
        error = "plug-in " + path + " describes no LADSPA plug-in";
    } else if (!id.empty()) {
        error = "plug-in " + path + " holds no LADSPA plug-in " + id + "; it holds " + held;
    } else {
        error = "plug-in " + path +
                " holds no stereo LADSPA effect this host can run (two audio inputs and " +
                "outputs): " + held;
    }
    return nullptr;
}

float LadspaPlugin::initialValue(unsigned long port, double sampleRate) const
{
    const LADSPA_PortRangeHint& hint = portTable[port].hint;
    const int flags = hint.HintDescriptor;
    // Bounds with this hint are fractions of the rate: an upper bound of 0.5 at 48000 becomes
    // 24000.
    const double scale = (flags & LADSPA_HINT_SAMPLE_RATE) ? sampleRate : 1.0;
    const double lower = static_cast<double>(hint.LowerBound) * scale;
    const double upper = static_cast<double>(hint.UpperBound) * scale;
    // A logarithm needs both bounds above zero; otherwise the range is treated as linear.
    const bool logarithmic = (flags & LADSPA_HINT_LOGARITHMIC) && lower > 0.0 && upper > 0.0;
    // The point a fraction of the way up the range.
    const auto between = [&](double upward) {
        // From 100 to 10000, a quarter of the way up is about 316 on the logarithmic scale (10 to
        // the power 2.5) and 2575 on the linear one.
        return logarithmic ? std::exp(std::log(lower) * (1.0 - upward) + std::log(upper) * upward)
                           : lower * (1.0 - upward) + upper * upward;
    };
    double value = 0.0;
    switch (flags & LADSPA_HINT_DEFAULT_MASK) {
    case LADSPA_HINT_DEFAULT_MINIMUM:
        value = lower;
        break;
    case LADSPA_HINT_DEFAULT_LOW:
        value = between(0.25);
        break;
    case LADSPA_HINT_DEFAULT_MIDDLE:
        value = between(0.5);
        break;
    case LADSPA_HINT_DEFAULT_HIGH:
        value = between(0.75);
        break;
    case LADSPA_HINT_DEFAULT_MAXIMUM:
        value = upper;
        break;
    case LADSPA_HINT_DEFAULT_1:
        value = 1.0;
        break;
    case LADSPA_HINT_DEFAULT_100:
        value = 100.0;
        break;
    case LADSPA_HINT_DEFAULT_440:
        value = 440.0;
        break;
    default: // none, or 0: zero within the bounds
        // With both bounds declared, 20 to 200 starts at 20, and -10 to 10 stays at 0.
        if ((flags & LADSPA_HINT_BOUNDED_BELOW) && value < lower) {
            value = lower;
        }
        if ((flags & LADSPA_HINT_BOUNDED_ABOVE) && value > upper) {
            value = upper;
        }
        break;
    }
    if (flags & LADSPA_HINT_INTEGER) {
        // Rounding comes last, so it also applies to computed points: the middle of 0 to 1 is 0.5
        // and becomes 1.
        value = std::round(value);
    }
    return static_cast<float>(value);
}

std::unique_ptr<LadspaInstance> LadspaInstance::create(std::shared_ptr<const LadspaPlugin> plugin,
                                                       double sampleRate, std::uint32_t maxFrames)
{
    // Written as a negated range so that a rate that is not a number is refused too. 44100.5 fails
    // the whole-number test, and the upper limit fits an unsigned long of 32 bits.
    if (!(sampleRate >= 1.0 && sampleRate <= 4294967295.0) || std::floor(sampleRate) != sampleRate ||
        maxFrames == 0) {
        return nullptr;
    }
    const LADSPA_Descriptor& record = plugin->descriptor();
    LADSPA_Handle made = nullptr;
    {
        const std::lock_guard<std::mutex> hold(instantiationLock());
        made = record.instantiate(&record, static_cast<unsigned long>(sampleRate));
    }
    if (!made) {
        return nullptr;
    }
    // From here the instance owns the handle, and its destructor cleans up if a later step throws.
    std::unique_ptr<LadspaInstance> instance(new LadspaInstance(plugin, made, maxFrames));
    using Role = LadspaPlugin::Role;
    const auto& ports = plugin->ports();
    for (unsigned long p = 0; p < ports.size(); ++p) {
        switch (ports[p].role) {
        case Role::controlIn:
            // The plug-in is given an address, not a value, so the default must sit in controls,
            // whose size is fixed at construction and whose elements therefore stay put.
            instance->controls[p] = plugin->initialValue(p, sampleRate);
            record.connect_port(made, p, &instance->controls[p]);
            break;
        case Role::controlOut:
            record.connect_port(made, p, &instance->controls[p]);
            break;
        case Role::audioIn:
        case Role::extraIn:
            // The main pair gets a stand-by buffer until process connects the caller's; extra
            // ports keep theirs for the instance's life.
            record.connect_port(made, p, instance->silence.data());
            break;
        case Role::audioOut:
        case Role::extraOut:
            record.connect_port(made, p, instance->spill.data());
            break;
        }
    }
    if (record.activate) {
        const std::lock_guard<std::mutex> hold(instantiationLock());
        record.activate(made);
    }
    // All ports are connected by now, as LADSPA requires before run. With zero frames no audio is
    // made, but the plug-in can fill its output controls.
    record.run(made, 0);
    return instance;
}

LadspaInstance::LadspaInstance(std::shared_ptr<const LadspaPlugin> from, LADSPA_Handle made,
                               std::uint32_t maxFrames)
    : plugin(std::move(from)), handle(made), maxBlock(maxFrames), controls(plugin->ports().size(), 0.0f),
      scratchL(plugin->inPlaceBroken() ? maxFrames : 0), scratchR(scratchL.size()), silence(maxFrames, 0.0f),
      spill(maxFrames, 0.0f)
{
}

LadspaInstance::~LadspaInstance()
{
    // The plugin member is released after this body, so the library stays loaded through both
    // calls. They go through unthrown because an exception leaving a destructor would end the
    // process.
    const LADSPA_Descriptor& record = plugin->descriptor();
    const std::lock_guard<std::mutex> hold(instantiationLock());
    if (record.deactivate) {
        unthrown([&] { record.deactivate(handle); });
    }
    unthrown([&] { record.cleanup(handle); });
}

bool LadspaInstance::process(float** inputs, float** outputs, std::uint32_t frames)
{
    // Silence, spill and the scratch copies hold at most maxBlock samples, and a longer block
    // would run past their ends. The outputs are left untouched.
    if (frames > maxBlock) {
        return false;
    }
    const LADSPA_Descriptor& record = plugin->descriptor();
    float* in[2] = {inputs[0], inputs[1]};
    // The crossed pairs count as well: writing the left output over the right input would spoil
    // samples still to be read.
    if (plugin->inPlaceBroken() && (inputs[0] == outputs[0] || inputs[0] == outputs[1] ||
                                    inputs[1] == outputs[0] || inputs[1] == outputs[1])) {
        std::copy(inputs[0], inputs[0] + frames, scratchL.data());
        std::copy(inputs[1], inputs[1] + frames, scratchR.data());
        in[0] = scratchL.data();
        in[1] = scratchR.data();
    }
    // The caller's buffers may differ from block to block, so the pair is connected anew each
    // time; controls and extra ports keep the connections made in create.
    record.connect_port(handle, plugin->audioPort(0), in[0]);
    record.connect_port(handle, plugin->audioPort(1), in[1]);
    record.connect_port(handle, plugin->audioPort(2), outputs[0]);
    record.connect_port(handle, plugin->audioPort(3), outputs[1]);
    record.run(handle, frames);
    return true;
}

std::int32_t LadspaInstance::latency() const
{
    const long port = plugin->latencyPort();
    if (port < 0) {
        return 0;
    }
    const float frames = controls[static_cast<std::size_t>(port)];
    // A value that is not a number fails both comparisons and gives 0. The upper limit is 2 to the
    // power 31, the first value the cast could not hold; 64.9 gives 64.
    return frames >= 0.0f && frames < 2147483648.0f ? static_cast<std::int32_t>(frames) : 0;
}

bool LadspaInstance::controlOutput(unsigned long port, float& value) const
{
    // The range test comes first, since it guards the lookup of the role.
    if (port >= plugin->ports().size() || plugin->ports()[port].role != LadspaPlugin::Role::controlOut) {
        return false;
    }
    value = controls[port];
    return true;
}

bool isLadspaLibrary(const std::string& path)
{
    std::string error;
    const auto library = PluginLibrary::open(path, error);
    // A library that exports both entries counts as VST 2.4. One that cannot be opened gives
    // false, and its error text is dropped.
    return library && library->symbol(ladspaDescriptorEntry) && !vst2Entry(*library);
}

std::unique_ptr<StereoEffect> openLadspa(const std::string& path, const std::string& id, SampleSize size,
                                         std::string& error)
{
    // The sample size is tested first, so a request for 64-bit samples is refused without loading
    // the library.
    if (size == SampleSize::twice) {
        error = "plug-in " + path + " is a LADSPA plug-in, and LADSPA carries 32-bit samples only";
        return nullptr;
    }
    auto plugin = LadspaPlugin::open(path, id, error);
    return plugin ? std::make_unique<LadspaEffect>(std::move(plugin)) : nullptr;
}

} // namespace brinkwall::host
