#pragma once

// A VST 3 plug-in hosted the way a VST 3 host drives it: the module found in
// its bundle and entered through its exports, the factory and the instance
// through their interface tables only.

#include "host/parameter_values.h"
#include "host/plugin_library.h"
#include "host/shared_library.h"
#include "interfaces/vst3.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace brinkwall::host {

using Vst3Factory = vst3::Interface<vst3::PluginFactoryTable>;
using Vst3Component = vst3::Interface<vst3::ComponentTable>;
using Vst3Processor = vst3::Interface<vst3::AudioProcessorTable>;
using Vst3Controller = vst3::Interface<vst3::EditControllerTable>;

// The module inside a .vst3 bundle for this system and processor, or the
// path itself when it names a module file (the older one-file form).
std::string vst3ModulePath(const std::string& bundleOrModule);

class Vst3Module {
  public:
    // The module loaded, entered and its factory taken, once per process
    // however many open it; null and a reason in `error` on failure.
    static std::shared_ptr<const Vst3Module> open(const std::string& bundleOrModule, std::string& error);
    // Releases the factory, leaves the module, unloads it (after the last
    // holder is gone).
    ~Vst3Module();

    Vst3Module(const Vst3Module&) = delete;
    Vst3Module& operator=(const Vst3Module&) = delete;

    Vst3Factory* factory() const { return pluginFactory; }
    const PluginLibrary& library() const { return *loaded; }
    // The class ID of the first audio effect class, or false.
    bool firstEffectClass(vst3::Uid& classId) const;
    struct EffectClass {
        vst3::Uid id;
        std::string name;
    };
    // Every audio effect class ("Audio Module Class"), in the factory's order.
    std::vector<EffectClass> effectClasses() const;

  private:
    static std::unique_ptr<Vst3Module> load(const std::string& path, std::string& error);
    Vst3Module(std::unique_ptr<PluginLibrary> library, Vst3Factory* f)
        : loaded(std::move(library)), pluginFactory(f)
    {
    }

    std::unique_ptr<PluginLibrary> loaded;
    Vst3Factory* pluginFactory;
};

// The changes a block sends out (IParameterChanges), as a host offers
// them: a queue for each parameter the plug-in may report (its read-only
// ones, named before the first block) and a few more for any other ids,
// all made then, so a block allocates nothing; emptied before every block;
// after it, the last point of each queue.
class Vst3OutputChanges {
  public:
    Vst3OutputChanges();
    Vst3OutputChanges(const Vst3OutputChanges&) = delete;
    Vst3OutputChanges& operator=(const Vst3OutputChanges&) = delete;

    // Room for these ids, and the spare queues; not during a block.
    void watch(const std::vector<std::uint32_t>& ids);
    void* object() { return this; }
    void clear(std::int32_t blockFrames);
    // The last point of every queue into `values`; how many points lay
    // outside their block (none is right).
    std::uint32_t keepLastPoints(ParameterValues& values) const;

    struct Queue {
        const vst3::ParamValueQueueTable* vtable;
        std::uint32_t id;
        std::int32_t points;
        std::int32_t lastOffset;
        double lastValue;
        std::uint32_t outside;
        std::int32_t frames;
    };

  private:
    // Queues for ids not watched, in a block: what the fixed table held.
    static constexpr std::int32_t spareRoom = 16;
    const vst3::ParameterChangesTable* vtable;
    std::vector<std::uint32_t> watched; // sorted; queues[k] is watched[k]'s
    std::vector<Queue> queues;          // the watched, then the spare ones
    std::vector<std::int32_t> order;    // this block's queues, as they were added
    std::vector<std::int32_t> placed;   // each queue's index in this block, or -1
    std::int32_t sparesUsed = 0;
    std::int32_t frames = 0;

    std::int32_t add(std::uint32_t id);
    static const vst3::ParameterChangesTable* table();
    static std::int32_t VST3_API parameterCount(void* self);
    static vst3::IParamValueQueue* VST3_API parameterData(void* self, std::int32_t index);
    static vst3::IParamValueQueue* VST3_API addParameterData(void* self, const std::uint32_t* id,
                                                             std::int32_t* index);
};

class Vst3Instance {
  public:
    // createInstance for IComponent, initialize, then the processor through
    // queryInterface, and the controller: the same object when it answers
    // for IEditController (initialised too, as hosts do when both are one
    // object), else created from the component's controller class ID,
    // initialised, connected to the component both ways where both can be,
    // and handed the component's state. Null if any step fails. The
    // instance holds the module until it is destroyed.
    static std::unique_ptr<Vst3Instance> create(std::shared_ptr<const Vst3Module> module,
                                                const vst3::Uid& classId);
    ~Vst3Instance(); // stops, deactivates, terminates and releases as a host must

    Vst3Instance(const Vst3Instance&) = delete;
    Vst3Instance& operator=(const Vst3Instance&) = delete;

    Vst3Component* component() const { return componentFace; }
    Vst3Processor* processor() const { return processorFace; }
    Vst3Controller* controller() const { return controllerFace; }

    // setupProcessing, both main buses on, stereo arrangements (every other
    // bus keeps its own, and is fed silence), setActive and setProcessing:
    // the order hosts use. False if the plug-in refuses.
    bool start(double sampleRate, std::int32_t maxBlock, std::int32_t sampleSize);
    void stop();
    // setActive(false) then (true), as a host does to restart an instance.
    bool restart();

    // One block of stereo audio of the sample size started with, out of
    // place or in place; the plug-in's result.
    vst3::tresult process(float** inputs, float** outputs, std::int32_t frames);
    vst3::tresult process(double** inputs, double** outputs, std::int32_t frames);
    vst3::tresult process(vst3::ProcessData& data)
    {
        return processorFace->vtable->process(processorFace, &data);
    }

    // The normalised value the plug-in last sent for a parameter through
    // the blocks' output changes, or false; and how many points it sent
    // outside their block (none is right).
    bool reportedValue(std::uint32_t id, double& value) const { return reported.get(id, value); }
    std::uint32_t misplacedPoints() const { return misplaced; }

  private:
    Vst3Instance(std::shared_ptr<const Vst3Module> from, Vst3Component* c, Vst3Processor* p,
                 Vst3Controller* e)
        : module(std::move(from)), componentFace(c), processorFace(p), controllerFace(e)
    {
    }
    void connect(bool on);
    void stopHeld(); // under the main-thread lock

    std::shared_ptr<const Vst3Module> module;
    Vst3Component* componentFace;
    Vst3Processor* processorFace;
    Vst3Controller* controllerFace;
    bool connected = false;
    // Every audio bus's channels (the main one first), and what the buses
    // beyond it read and write.
    std::vector<std::int32_t> inputChannels, outputChannels;
    std::vector<double> silence, spill;
    std::vector<void*> extraInputs, extraOutputs;
    std::vector<vst3::AudioBusBuffers> inputBuses, outputBuses;
    bool active = false;
    bool processing = false;
    Vst3OutputChanges changes;
    ParameterValues reported;
    std::uint32_t misplaced = 0;

    template <typename Sample>
    vst3::tresult processBlock(Sample** inputs, Sample** outputs, std::int32_t frames);
};

// A host context that answers IHostApplication and nothing else.
vst3::FUnknown* vst3HostContext();

// A stream over bytes in memory, for state calls: reads serve `bytes` from
// the start in pieces of at most `chunk`, writes append to it.
class MemoryStream {
  public:
    explicit MemoryStream(std::vector<unsigned char> initial = {}, std::size_t chunk = 1 << 20);

    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    // What the plug-in is handed: the first word of `face` is the table.
    vst3::IBStream* stream() { return reinterpret_cast<vst3::IBStream*>(&face); }
    const std::vector<unsigned char>& bytes() const { return contents; }
    std::size_t writeCalls() const { return writes; }

  private:
    struct Face {
        const vst3::BStreamTable* vtable;
        MemoryStream* owner;
    };
    static vst3::tresult VST3_API read(void* self, void* buffer, std::int32_t bytes, std::int32_t* done);
    static vst3::tresult VST3_API write(void* self, void* buffer, std::int32_t bytes, std::int32_t* done);
    static vst3::tresult VST3_API seek(void* self, std::int64_t position, std::int32_t mode,
                                       std::int64_t* result);
    static vst3::tresult VST3_API tell(void* self, std::int64_t* position);
    static const vst3::BStreamTable table;

    Face face;
    std::vector<unsigned char> contents;
    std::size_t at = 0;
    std::size_t chunkSize;
    std::size_t writes = 0;
};

} // namespace brinkwall::host
