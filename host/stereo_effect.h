#pragma once

// One stereo effect, whatever its format: the single face that tests, the
// renderer and the benchmarks drive a plug-in through.

#include <cstdint>
#include <memory>
#include <string>

namespace brinkwall::host {

enum class SampleSize { single, twice };

struct MeterReadings {
    double clipped = 0.0;   // %
    double reduction = 0.0; // dB
    double peak = 0.0;      // dBFS
    double& operator[](int meter) { return meter == 0 ? clipped : meter == 1 ? reduction : peak; }
};

class StereoEffect {
  public:
    virtual ~StereoEffect() = default;

    StereoEffect(const StereoEffect&) = delete;
    StereoEffect& operator=(const StereoEffect&) = delete;

    // "VST 2.4", "CLAP", "VST 3" or "LV2".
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
    // How many frames late the output is, after start(): the latency
    // reported, except for our own VST 2.4 library, which reports none (so
    // that hosts keep it in step with the other tracks) and is one frame
    // late.
    virtual std::int32_t delay() const { return latency(); }

    // The clip meters as a host shows them after the last block, in their
    // units: what the LV2 output ports hold, what the CLAP events and the
    // VST 3 output changes last reported (VST 3's through the plug-in's own
    // normalizedParamToPlain), a meter's reading of silence before it was
    // ever reported. False for a plug-in without them (VST 2.4).
    virtual bool meters(MeterReadings& readings) const = 0;

  protected:
    StereoEffect() = default;
};

// The plug-in at `location`, recognised by its form:
//  - a file ending in .clap: CLAP;
//  - a .vst3 bundle or module: VST 3;
//  - an .lv2 bundle folder, or a plug-in URI looked up in the LV2 path: LV2;
//  - anything else: a VST 2.4 library.
// A file or bundle that holds several plug-ins gives its first stereo
// effect, or the one named by PATH#ID (a CLAP id, a VST 3 class ID or
// class name, an LV2 URI). It must be a stereo effect of one main input
// and one main output, able to process `size` (inputs beyond the main one,
// side chains, are fed silence); otherwise null, and `error` says why,
// listing what the file holds.
std::unique_ptr<StereoEffect> openStereoEffect(const std::string& location, SampleSize size,
                                               std::string& error);

// Holds the library at `location` loaded and initialised (and, for LV2,
// the plug-in described) while the result lives, so that effects opened
// one after another share one load, as they do at once; null if it cannot
// be loaded (openStereoEffect then says why).
std::shared_ptr<const void> keepPluginLoaded(const std::string& location);

} // namespace brinkwall::host
