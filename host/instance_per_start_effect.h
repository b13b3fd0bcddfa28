#pragma once

// A stereo effect for the formats that fix the rate when an instance is made
// (LV2, LADSPA): each start makes a new instance, samples are 32-bit only,
// and the declared output values are read from the instance's output
// controls. A format adds its name in the table and the plug-in's id.

#include "host/stereo_effect.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace brinkwall::host {

template <typename Plugin, typename Instance> class InstancePerStartEffect : public StereoEffect {
  public:
    bool start(double sampleRate, std::int32_t maxBlock) final
    {
        instance.reset();
        if (maxBlock > 0) {
            instance = Instance::create(openedPlugin, sampleRate, static_cast<std::uint32_t>(maxBlock));
        }
        return instance != nullptr;
    }
    void stop() final { instance.reset(); }
    bool process(float** inputs, float** outputs, std::int32_t frames) final
    {
        return instance && frames >= 0 &&
               instance->process(inputs, outputs, static_cast<std::uint32_t>(frames));
    }
    bool process(double**, double**, std::int32_t) final { return false; }
    std::int32_t latency() const final { return instance ? instance->latency() : 0; }
    bool outputValue(std::size_t index, double& value) const final
    {
        float held = 0.0f;
        if (!instance || index >= outputs().size() || !instance->controlOutput(outputs()[index].id, held)) {
            return false;
        }
        value = static_cast<double>(held);
        return true;
    }

  protected:
    InstancePerStartEffect(std::shared_ptr<const Plugin> opened, std::vector<OutputValue> values)
        : StereoEffect(std::move(values)), openedPlugin(std::move(opened))
    {
    }
    const Plugin& plugin() const { return *openedPlugin; }

  private:
    std::shared_ptr<const Plugin> openedPlugin;
    std::unique_ptr<Instance> instance;
};

} // namespace brinkwall::host
