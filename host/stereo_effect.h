#pragma once

// One stereo effect, whatever its format: the single face that tests, the
// renderer and the benchmarks drive a plug-in through.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace brinkwall::host {

enum class SampleSize { single, twice };

// A value the plug-in reports to its host beside its audio (a meter, a gain
// reduction), as the plug-in declares it:
//  - LV2: an output control port, except the one that reports latency;
//  - CLAP: a parameter flagged read-only;
//  - VST 3: a parameter flagged read-only and not hidden;
//  - VST 2.4: none, since every parameter of the format is the host's to
//    set (effCanBeAutomated does not make one an output).
//  - LADSPA: an output control port, except the one named "latency" (or
//    "_latency") that reports latency.
// Callers find a value by what the plug-in says of it, never by the format.
struct OutputValue {
    std::uint32_t id;   // the CLAP or VST 3 parameter id, the port index of a port format
    std::string symbol; // LV2's port symbol; "" in the formats that have none
    std::string name;
    double minimum; // the range as declared, in the value's own units
    double maximum;
};

// A call into a plug-in that throws is refused (false or 0), and so is
// every call of the effect after it that would call the plug-in; the
// effect can still be destroyed.
class StereoEffect {
  public:
    virtual ~StereoEffect() = default;

    StereoEffect(const StereoEffect&) = delete;
    StereoEffect& operator=(const StereoEffect&) = delete;

    // The format's name in the table of formats (formats/formats.cmake):
    // "VST 2.4", "CLAP", "VST 3", "LV2", "LADSPA".
    virtual const char* formatName() const = 0;

    // Prepared to process blocks of up to `maxBlock` frames at `sampleRate`,
    // in the sample size the effect was opened for; false if it refuses.
    virtual bool start(double sampleRate, std::int32_t maxBlock) = 0;
    // Back to stopped, as a host does before a new rate; start() may follow.
    virtual void stop() = 0;

    // One started block, out of place or in place (inputs == outputs); false
    // if the plug-in refused it.
    virtual bool process(float** inputs, float** outputs, std::int32_t frames) = 0;
    virtual bool process(double** inputs, double** outputs, std::int32_t frames) = 0;

    // The latency the plug-in reports, in frames (after start() for LV2).
    virtual std::int32_t latency() const = 0;

    // The plug-in's own identifier in its format, as hosts keep it in a
    // session: a CLAP id, a VST 3 class ID in 32 hexadecimal digits, an LV2
    // URI, a VST 2.4 or LADSPA unique ID as its decimal number.
    virtual std::string pluginId() const = 0;

    // The maker the plug-in names itself by, read when it was opened: a
    // CLAP descriptor's vendor, VST 2.4's effGetVendorString, a LADSPA
    // descriptor's Maker; "" where it names none or this host does not read
    // its format's (VST 3, LV2).
    virtual std::string pluginVendor() const { return {}; }

    // What the plug-in declares it reports, in its order, read once when it
    // was opened.
    const std::vector<OutputValue>& outputs() const { return declared; }
    // The value of outputs()[index] after the last block, in its units:
    // what an LV2 port holds (false before start()); the last value a CLAP
    // parameter event or a VST 3 output change reported, or where none came
    // (some plug-ins send none), what the plug-in answers when asked
    // (get_value, getParamNormalized); VST 3's through the plug-in's own
    // normalizedParamToPlain. False for an index outside outputs().
    virtual bool outputValue(std::size_t index, double& value) const = 0;

  protected:
    explicit StereoEffect(std::vector<OutputValue> outputs = {}) : declared(std::move(outputs)) {}

  private:
    std::vector<OutputValue> declared;
};

// The plug-in at `location`, recognised by its form:
//  - a file ending in .clap: CLAP;
//  - a .vst3 bundle or module: VST 3;
//  - an .lv2 bundle folder, or a plug-in URI looked up in the LV2 path: LV2;
//  - a library that exports a LADSPA entry and no VST 2.4 one: LADSPA;
//  - anything else: a VST 2.4 library.
// A file or bundle that holds several plug-ins gives its first stereo
// effect, or the one named by PATH#ID (a CLAP id, a VST 3 class ID or
// class name, an LV2 URI, a LADSPA label or unique ID). It must be a stereo
// effect of one main input and one main output, able to process `size`
// (inputs beyond the main one,
// side chains, are fed silence); otherwise null, and `error` says why,
// listing what the file holds, or, when the plug-in threw while it was
// opened, "plug-in LOCATION failed: it threw ...".
std::unique_ptr<StereoEffect> openStereoEffect(const std::string& location, SampleSize size,
                                               std::string& error);

// Holds the library at `location` loaded and initialised (and, for LV2,
// the plug-in described) while the result lives, so that effects opened
// one after another share one load, as they do at once; null if it cannot
// be loaded (openStereoEffect then says why).
std::shared_ptr<const void> keepPluginLoaded(const std::string& location);

} // namespace brinkwall::host
