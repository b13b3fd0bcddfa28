#pragma once

// A LADSPA plug-in hosted as LADSPA hosts do it: its library loaded, the
// plug-in type found through ladspa_descriptor by its label or unique ID,
// and its ports taken from its own declarations: the first two audio inputs
// and outputs are the stereo pair (further ones are fed silence or write
// into scratch), input controls hold their declared defaults, output
// controls are kept for reading, and the output control named "latency"
// reports the latency.

#include "host/plugin_library.h"
#include "host/stereo_effect.h"
#include "interfaces/ladspa.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace brinkwall::host {

// A LADSPA library loaded once per process and shared by every plug-in and
// instance made from it, with the plug-in types its entry describes (asked
// once, under the lock its instances are made under: some libraries build
// their descriptors on the first call, unguarded).
class LadspaLibrary {
  public:
    static std::shared_ptr<const LadspaLibrary> open(const std::string& path, std::string& error);

    const std::vector<const LADSPA_Descriptor*>& types() const { return described; }

  private:
    static std::unique_ptr<LadspaLibrary> load(const std::string& path, std::string& error);

    std::unique_ptr<PluginLibrary> library;
    std::vector<const LADSPA_Descriptor*> described;
};

class LadspaPlugin {
  public:
    // The plug-in type `id` (its label, or its unique ID in decimal) in the
    // library at `path`, else the library's first stereo effect. Null and a
    // reason in `error` unless it is one this host can run: two audio
    // inputs and outputs or more, every port either an input or an output
    // of audio or control, the required functions present.
    static std::shared_ptr<const LadspaPlugin> open(const std::string& path, const std::string& id,
                                                    std::string& error);

    LadspaPlugin(const LadspaPlugin&) = delete;
    LadspaPlugin& operator=(const LadspaPlugin&) = delete;

    enum class Role { audioIn, audioOut, extraIn, extraOut, controlIn, controlOut };
    struct Port {
        Role role;
        LADSPA_PortRangeHint hint;
    };
    // The default of control input `port` at `sampleRate`, as its hints
    // declare it; with no default declared, 0 brought within its bounds.
    float initialValue(unsigned long port, double sampleRate) const;

    const LADSPA_Descriptor& descriptor() const { return *record; }
    const std::vector<Port>& ports() const { return portTable; }
    // The ports of the stereo pair: in L, in R, out L, out R.
    unsigned long audioPort(int k) const { return audio[k]; }
    // The output control reporting latency, or -1.
    long latencyPort() const { return latencyIndex; }
    bool inPlaceBroken() const { return (record->Properties & LADSPA_PROPERTY_INPLACE_BROKEN) != 0; }

  private:
    LadspaPlugin() = default;

    std::shared_ptr<const LadspaLibrary> library;
    const LADSPA_Descriptor* record = nullptr;
    std::vector<Port> portTable;
    unsigned long audio[4] = {0, 0, 0, 0};
    long latencyIndex = -1;
};

class LadspaInstance {
  public:
    // Instantiated at `sampleRate` (a whole number of frames a second, as
    // LADSPA takes it) for blocks of up to `maxFrames`, every port
    // connected, activated and run for zero frames, which reports the
    // latency; null if the rate is not whole or the plug-in refuses.
    static std::unique_ptr<LadspaInstance> create(std::shared_ptr<const LadspaPlugin> plugin,
                                                  double sampleRate, std::uint32_t maxFrames);
    ~LadspaInstance(); // deactivates and cleans up as a host must

    LadspaInstance(const LadspaInstance&) = delete;
    LadspaInstance& operator=(const LadspaInstance&) = delete;

    // One block of at most maxFrames, out of place or in place; false when
    // larger.
    bool process(float** inputs, float** outputs, std::uint32_t frames);
    // What the latency port last reported, in whole frames, or 0.
    std::int32_t latency() const;
    // What output control `port` holds after the last run, or false when
    // that port is not one.
    bool controlOutput(unsigned long port, float& value) const;

  private:
    LadspaInstance(std::shared_ptr<const LadspaPlugin> from, LADSPA_Handle made, std::uint32_t maxFrames);

    std::shared_ptr<const LadspaPlugin> plugin;
    LADSPA_Handle handle;
    std::uint32_t maxBlock;
    std::vector<float> controls;           // one value per port; audio ports unused
    std::vector<float> scratchL, scratchR; // the inputs' copy for plug-ins broken in place
    std::vector<float> silence, spill;     // what extra inputs read and extra outputs write
};

// Whether the library at `path` is a LADSPA library rather than a VST 2.4
// one: it exports ladspa_descriptor and no VST 2.4 entry.
bool isLadspaLibrary(const std::string& path);

// The plug-in as the host seam drives it (32-bit samples only).
std::unique_ptr<StereoEffect> openLadspa(const std::string& path, const std::string& id, SampleSize size,
                                         std::string& error);

} // namespace brinkwall::host
