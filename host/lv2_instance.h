#pragma once

// An LV2 plug-in hosted the way the LV2 hosts do it: found and described
// through lilv (the bundle's Turtle, not our own reading of it), its library
// instantiated by lilv, its ports connected and run.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct LilvWorldImpl;
struct LilvPluginImpl;
struct LilvInstanceImpl;

namespace brinkwall::host {

// What every instance of one plug-in shares: the world it was found in and
// its ports as this host drives them.
class Lv2Plugin {
  public:
    // `location` is a bundle folder (its first plug-in) or a plug-in URI
    // looked up in the LV2 path. Loaded once per process however many open
    // it; null and a reason in `error` unless it is a stereo effect this
    // host can run (two audio inputs, two audio outputs, control ports,
    // no required feature).
    static std::shared_ptr<const Lv2Plugin> open(const std::string& location, std::string& error);
    ~Lv2Plugin();

    Lv2Plugin(const Lv2Plugin&) = delete;
    Lv2Plugin& operator=(const Lv2Plugin&) = delete;

    enum class Role { audioIn, audioOut, controlIn, controlOut, unconnected };
    struct Port {
        Role role;
        float initial; // a control input's default, else 0
    };

    const std::string& uri() const { return pluginUri; }
    const std::vector<Port>& ports() const { return portTable; }
    std::uint32_t audioPort(Role role, int channel) const; // channel 0 or 1
    // The index of the port that reports latency, or -1.
    std::int64_t latencyPort() const { return latencyIndex; }
    bool inPlaceBroken() const { return brokenInPlace; }
    const LilvPluginImpl* plugin() const { return lilvPlugin; }
    // The index of the port with this symbol, or -1.
    std::int64_t portWithSymbol(const char* symbol) const;

  private:
    static std::unique_ptr<Lv2Plugin> load(const std::string& location, std::string& error);
    Lv2Plugin() = default;

    LilvWorldImpl* world = nullptr;
    const LilvPluginImpl* lilvPlugin = nullptr;
    std::string pluginUri;
    std::vector<Port> portTable;
    std::uint32_t audio[4] = {0, 0, 0, 0}; // in L, in R, out L, out R
    std::int64_t latencyIndex = -1;
    bool brokenInPlace = false;
};

class Lv2Instance {
  public:
    // Instantiated at `sampleRate`, ports connected, activated and run for
    // zero frames (which reports the latency); null if the plug-in refuses.
    static std::unique_ptr<Lv2Instance> create(std::shared_ptr<const Lv2Plugin> plugin, double sampleRate,
                                               std::uint32_t maxFrames);
    ~Lv2Instance(); // deactivates and frees as a host must

    Lv2Instance(const Lv2Instance&) = delete;
    Lv2Instance& operator=(const Lv2Instance&) = delete;

    // One block of at most maxFrames, out of place or in place; false when
    // larger.
    bool process(float** inputs, float** outputs, std::uint32_t frames);
    // What the latency port last reported, or 0 without one.
    std::int32_t latency() const;
    // What the control output with this symbol holds after the last block,
    // or false when there is no such port.
    bool controlOutput(const char* symbol, float& value) const;

  private:
    Lv2Instance(std::shared_ptr<const Lv2Plugin> from, LilvInstanceImpl* made, std::uint32_t maxFrames);

    std::shared_ptr<const Lv2Plugin> plugin;
    LilvInstanceImpl* instance;
    std::uint32_t maxBlock;
    std::vector<float> controls;           // one value per port; audio ports unused
    std::vector<float> scratchL, scratchR; // the inputs' copy for plug-ins broken in place
};

} // namespace brinkwall::host
