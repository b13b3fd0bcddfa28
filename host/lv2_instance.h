#pragma once

// An LV2 plug-in hosted the way the LV2 hosts do it: found and described
// through lilv (the bundle's Turtle, not our own reading of it), its library
// instantiated by lilv with the features hosts give (URID map and unmap,
// options, bounded block length, log, a worker), its ports connected and
// run.

#include "host/stereo_effect.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct LilvPluginImpl;
struct LilvInstanceImpl;

namespace brinkwall::host {

// What every instance of one plug-in shares: its ports as this host drives
// them.
class Lv2Plugin {
  public:
    // `location` is a bundle folder (the plug-in `id` in it, else its first
    // stereo effect) or a plug-in URI looked up in the LV2 path. One world
    // per process, loaded once; each plug-in described once however many
    // open it. Null and a reason in `error` unless it is a stereo effect
    // this host can run: two main audio inputs and outputs (side-chain
    // inputs are fed silence), no required feature it does not offer.
    static std::shared_ptr<const Lv2Plugin> open(const std::string& location, const std::string& id,
                                                 std::string& error);
    static std::shared_ptr<const Lv2Plugin> open(const std::string& location, std::string& error)
    {
        return open(location, "", error);
    }
    ~Lv2Plugin() = default;

    Lv2Plugin(const Lv2Plugin&) = delete;
    Lv2Plugin& operator=(const Lv2Plugin&) = delete;

    // Audio ports beyond the main pair (side chains) are fed silence, or
    // write into scratch; atom ports get an empty sequence, or room.
    enum class Role {
        audioIn,
        audioOut,
        extraIn,
        extraOut,
        controlIn,
        controlOut,
        atomIn,
        atomOut,
        unconnected
    };
    struct Port {
        Role role;
        float initial;       // a control input's default, else 0
        std::uint32_t bytes; // an atom port's buffer
    };

    const std::string& uri() const { return pluginUri; }
    const std::vector<Port>& ports() const { return portTable; }
    std::uint32_t audioPort(Role role, int channel) const; // channel 0 or 1
    // The index of the port that reports latency, or -1.
    std::int64_t latencyPort() const { return latencyIndex; }
    bool inPlaceBroken() const { return brokenInPlace; }
    const LilvPluginImpl* plugin() const { return lilvPlugin; }
    // Its output control ports but the latency port, as it declares them.
    const std::vector<OutputValue>& outputs() const { return outputTable; }

  private:
    static std::unique_ptr<Lv2Plugin> load(const std::string& location, const std::string& id,
                                           std::string& error);
    Lv2Plugin() = default;

    const LilvPluginImpl* lilvPlugin = nullptr;
    std::string pluginUri;
    std::vector<Port> portTable;
    std::vector<OutputValue> outputTable;
    std::uint32_t audio[4] = {0, 0, 0, 0}; // in L, in R, out L, out R
    std::int64_t latencyIndex = -1;
    bool brokenInPlace = false;
};

class Lv2Instance {
  public:
    // Instantiated at `sampleRate` for blocks of 1 to `maxFrames`, ports
    // connected, activated and run for zero frames (which reports the
    // latency); null if the plug-in refuses.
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
    // What the control output port `port` holds after the last block, or
    // false when it is not one.
    bool controlOutput(std::uint32_t port, float& value) const;

    struct Features; // what the instance was made with, which it must outlive

  private:
    Lv2Instance(std::shared_ptr<const Lv2Plugin> from, std::unique_ptr<Features> features,
                LilvInstanceImpl* made, std::uint32_t maxFrames);
    void run(std::uint32_t frames);
    static void end(LilvInstanceImpl* made, bool activated) noexcept;

    std::shared_ptr<const Lv2Plugin> plugin;
    std::unique_ptr<Features> features;
    LilvInstanceImpl* instance;
    std::uint32_t maxBlock;
    std::vector<float> controls;                   // one value per port; audio ports unused
    std::vector<float> scratchL, scratchR;         // the inputs' copy for plug-ins broken in place
    std::vector<float> silence, spill;             // what extra inputs read and extra outputs write
    std::vector<std::vector<std::uint64_t>> atoms; // one buffer per atom port, 8-byte aligned
};

} // namespace brinkwall::host
