#include "host/stereo_effect.h"

#include "host/clap_instance.h"
#include "host/hosted_effect.h"
#include "host/plugin_library.h"
#include "host/vst3_instance.h"
#include "interfaces/vst2_effect_opcodes.h"
#include "interfaces/vst2_limits.h"
#include "product/identity.h"

#if defined(BRINKWALL_HOST_LV2)
#include "host/lv2_instance.h"
#endif

#include <sys/stat.h>

#include <cctype>

namespace brinkwall::host {

namespace {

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
    if (colon == std::string::npos || colon < 2 || !std::isalpha(static_cast<unsigned char>(text[0]))) {
        return false;
    }
    for (std::size_t i = 1; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

class Vst2Effect final : public StereoEffect {
  public:
    Vst2Effect(std::unique_ptr<PluginLibrary> from, std::unique_ptr<HostedEffect> made)
        : library(std::move(from)), effect(std::move(made))
    {
        effect->dispatch(effOpen);
    }
    ~Vst2Effect() override
    {
        stop();
        effect.reset(); // effClose before the library goes
    }

    const char* formatName() const override { return "VST 2.4"; }
    bool start(double sampleRate, std::int32_t maxBlock) override
    {
        stop();
        effect->dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(sampleRate));
        effect->dispatch(effSetBlockSize, 0, maxBlock);
        effect->dispatch(effMainsChanged, 0, 1);
        effect->dispatch(effStartProcess);
        running = true;
        return true;
    }
    void stop() override
    {
        if (running) {
            effect->stop();
            running = false;
        }
    }
    bool process(float** inputs, float** outputs, std::int32_t frames) override
    {
        effect->processReplacing(inputs, outputs, frames);
        return true;
    }
    bool process(double** inputs, double** outputs, std::int32_t frames) override
    {
        effect->processDoubleReplacing(inputs, outputs, frames);
        return true;
    }
    std::int32_t latency() const override { return effect->record()->initialDelay; }
    bool meters(MeterReadings&) const override { return false; }

  private:
    std::unique_ptr<PluginLibrary> library;
    std::unique_ptr<HostedEffect> effect;
    bool running = false;
};

std::unique_ptr<StereoEffect> openVst2(const std::string& path, SampleSize size, std::string& error)
{
    auto library = PluginLibrary::open(path, error);
    if (!library) {
        return nullptr;
    }
    const PluginEntry entry = library->entry();
    if (!entry) {
        error = "plug-in " + path + " exports no VST 2.4 entry (VSTPluginMain or main)";
        return nullptr;
    }
    auto effect = HostedEffect::create(entry, plainHostCallback);
    if (!effect) {
        error = "plug-in " + path + " is not a VST 2.4 effect (its entry gave no effect record)";
        return nullptr;
    }
    const AEffect& record = *effect->record();
    if ((record.flags & effFlagsIsSynth) || effect->dispatch(effGetPlugCategory) == kPlugCategSynth) {
        error = "plug-in " + path + " is an instrument, not an effect";
        return nullptr;
    }
    if (record.numInputs != 2 || record.numOutputs != 2) {
        error = "plug-in " + path + " has " + std::to_string(record.numInputs) + " inputs and " +
                std::to_string(record.numOutputs) + " outputs; only stereo effects (2 and 2) are hosted";
        return nullptr;
    }
    const bool twice = size == SampleSize::twice;
    if (!(record.flags & (twice ? effFlagsCanDoubleReplacing : effFlagsCanReplacing))) {
        error = "plug-in " + path + " cannot process " + (twice ? "64-bit" : "32-bit") +
                " samples in place of its output";
        return nullptr;
    }
    return std::make_unique<Vst2Effect>(std::move(library), std::move(effect));
}

class ClapEffect final : public StereoEffect {
  public:
    explicit ClapEffect(std::unique_ptr<ClapInstance> made) : instance(std::move(made)) {}

    const char* formatName() const override { return "CLAP"; }
    bool start(double sampleRate, std::int32_t maxBlock) override
    {
        stop();
        return maxBlock > 0 && instance->activate(sampleRate, 1, static_cast<std::uint32_t>(maxBlock)) &&
               instance->startProcessing();
    }
    void stop() override
    {
        instance->stopProcessing();
        instance->deactivate();
    }
    bool process(float** inputs, float** outputs, std::int32_t frames) override
    {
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
        return frames <= 0x7FFFFFFFu ? static_cast<std::int32_t>(frames) : 0;
    }
    bool meters(MeterReadings& readings) const override
    {
        for (int k = 0; k < 3; ++k) {
            if (!instance->reportedValue(product::meters[k].id, readings[k])) {
                readings[k] = product::meters[k].rest;
            }
        }
        return true;
    }

  private:
    std::unique_ptr<ClapInstance> instance;
};

std::unique_ptr<StereoEffect> openClap(const std::string& path, SampleSize size, std::string& error)
{
    auto library = ClapLibrary::open(path, error);
    if (!library) {
        return nullptr;
    }
    const clap_plugin_factory* factory = library->factory();
    const clap_plugin_descriptor* descriptor =
        factory->get_plugin_count(factory) > 0 ? factory->get_plugin_descriptor(factory, 0) : nullptr;
    auto instance = descriptor && descriptor->id ? ClapInstance::create(library, descriptor->id) : nullptr;
    if (!instance) {
        error = "plug-in " + path + " offers no CLAP plug-in that could be created";
        return nullptr;
    }
    const bool twice = size == SampleSize::twice;
    const auto* ports = instance->extension<clap_plugin_audio_ports>(CLAP_EXT_AUDIO_PORTS);
    const auto stereoMain = [&](bool isInput) {
        clap_audio_port_info info{};
        return ports && ports->count(instance->plugin(), isInput) == 1 &&
               ports->get(instance->plugin(), 0, isInput, &info) && info.channel_count == 2 &&
               (info.flags & CLAP_AUDIO_PORT_IS_MAIN) &&
               (!twice || (info.flags & CLAP_AUDIO_PORT_SUPPORTS_64BITS));
    };
    if (!stereoMain(true) || !stereoMain(false)) {
        error = "plug-in " + path + " is not a stereo CLAP effect" +
                (twice ? " that processes 64-bit samples" : "") +
                " (one main input and one main output of two channels)";
        return nullptr;
    }
    return std::make_unique<ClapEffect>(std::move(instance));
}

class Vst3Effect final : public StereoEffect {
  public:
    Vst3Effect(std::unique_ptr<Vst3Instance> made, SampleSize size)
        : instance(std::move(made)), sampleSize(size == SampleSize::twice ? vst3::kSample64 : vst3::kSample32)
    {
    }

    const char* formatName() const override { return "VST 3"; }
    bool start(double sampleRate, std::int32_t maxBlock) override
    {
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
        return frames <= 0x7FFFFFFFu ? static_cast<std::int32_t>(frames) : 0;
    }
    bool meters(MeterReadings& readings) const override
    {
        Vst3Controller* controller = instance->controller();
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t id = product::meters[k].id;
            double normalised = 0.0;
            readings[k] = instance->reportedValue(id, normalised)
                              ? controller->vtable->normalizedParamToPlain(controller, id, normalised)
                              : product::meters[k].rest;
        }
        return true;
    }

  private:
    std::unique_ptr<Vst3Instance> instance;
    std::int32_t sampleSize;
};

std::unique_ptr<StereoEffect> openVst3(const std::string& path, SampleSize size, std::string& error)
{
    auto module = Vst3Module::open(path, error);
    if (!module) {
        return nullptr;
    }
    vst3::Uid classId{};
    auto instance = module->firstEffectClass(classId) ? Vst3Instance::create(module, classId) : nullptr;
    if (!instance) {
        error = "plug-in " + path + " offers no VST 3 audio effect that could be created";
        return nullptr;
    }
    Vst3Component* component = instance->component();
    Vst3Processor* processor = instance->processor();
    const auto stereoMain = [&](std::int32_t direction) {
        vst3::BusInfo info{};
        return component->vtable->getBusCount(component, vst3::kAudio, direction) >= 1 &&
               component->vtable->getBusInfo(component, vst3::kAudio, direction, 0, &info) ==
                   vst3::kResultOk &&
               info.channelCount == 2 && info.busType == vst3::kMain;
    };
    const bool twice = size == SampleSize::twice;
    if (!stereoMain(vst3::kInput) || !stereoMain(vst3::kOutput) ||
        processor->vtable->canProcessSampleSize(processor, twice ? vst3::kSample64 : vst3::kSample32) !=
            vst3::kResultTrue) {
        error = "plug-in " + path + " is not a stereo VST 3 effect" +
                (twice ? " that processes 64-bit samples" : "") +
                " (a main audio input and output of two channels)";
        return nullptr;
    }
    return std::make_unique<Vst3Effect>(std::move(instance), size);
}

#if defined(BRINKWALL_HOST_LV2)
class Lv2Effect final : public StereoEffect {
  public:
    explicit Lv2Effect(std::shared_ptr<const Lv2Plugin> found) : plugin(std::move(found)) {}

    const char* formatName() const override { return "LV2"; }
    // LV2 fixes the rate at instantiation: each start makes a new instance.
    bool start(double sampleRate, std::int32_t maxBlock) override
    {
        instance.reset();
        if (maxBlock > 0) {
            instance = Lv2Instance::create(plugin, sampleRate, static_cast<std::uint32_t>(maxBlock));
        }
        return instance != nullptr;
    }
    void stop() override { instance.reset(); }
    bool process(float** inputs, float** outputs, std::int32_t frames) override
    {
        return instance && frames >= 0 &&
               instance->process(inputs, outputs, static_cast<std::uint32_t>(frames));
    }
    bool process(double**, double**, std::int32_t) override { return false; }
    std::int32_t latency() const override { return instance ? instance->latency() : 0; }
    bool meters(MeterReadings& readings) const override
    {
        for (int k = 0; k < 3; ++k) {
            float value = 0.0f;
            if (!instance || !instance->controlOutput(product::meters[k].symbol, value)) {
                return false;
            }
            readings[k] = static_cast<double>(value);
        }
        return true;
    }

  private:
    std::shared_ptr<const Lv2Plugin> plugin;
    std::unique_ptr<Lv2Instance> instance;
};
#endif

std::unique_ptr<StereoEffect> openLv2(const std::string& location, SampleSize size, std::string& error)
{
#if defined(BRINKWALL_HOST_LV2)
    if (size == SampleSize::twice) {
        error = "plug-in " + location + " is an LV2 plug-in, and LV2 carries 32-bit samples only";
        return nullptr;
    }
    auto plugin = Lv2Plugin::open(location, error);
    return plugin ? std::make_unique<Lv2Effect>(std::move(plugin)) : nullptr;
#else
    (void)size;
    error = "plug-in " + location + " is an LV2 plug-in, which this build cannot host";
    return nullptr;
#endif
}

} // namespace

std::unique_ptr<StereoEffect> openStereoEffect(const std::string& location, SampleSize size,
                                               std::string& error)
{
    const std::string trimmed = withoutTrailingSeparators(location);
    if (endsWith(trimmed, ".clap") && !isFolder(trimmed)) {
        return openClap(location, size, error);
    }
    if (endsWith(trimmed, ".vst3")) {
        return openVst3(location, size, error);
    }
    struct stat status {};
    const bool exists = stat(location.c_str(), &status) == 0;
    if ((endsWith(trimmed, ".lv2") && isFolder(trimmed)) || (!exists && looksLikeUri(location))) {
        return openLv2(location, size, error);
    }
    return openVst2(location, size, error);
}

} // namespace brinkwall::host
