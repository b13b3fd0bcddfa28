#include "host/vst3_instance.h"

#include <algorithm>
#include <cstring>

namespace brinkwall::host {

using namespace vst3;

namespace {

// queryInterface of a host object that has one interface besides FUnknown.
template <const Uid& own> tresult VST3_API selfQuery(void* self, const unsigned char* iid, void** object)
{
    if (!object) {
        return kInvalidArgument;
    }
    const bool known = iid && (sameUid(iid, iidFUnknown) || sameUid(iid, own));
    *object = known ? self : nullptr;
    return known ? kResultOk : kNoInterface;
}

std::uint32_t VST3_API staticCount(void*)
{
    return 1;
}

tresult VST3_API contextName(void*, char16* name)
{
    if (!name) {
        return kInvalidArgument;
    }
    const char text[] = "brinkwall-host";
    std::fill(name, name + 128, u'\0');
    std::copy(text, text + sizeof text - 1, name);
    return kResultOk;
}

tresult VST3_API contextCreate(void*, const unsigned char*, const unsigned char*, void** object)
{
    if (object) {
        *object = nullptr;
    }
    return kNotImplemented;
}

// The host context is one static object that owns nothing.
const HostApplicationTable contextTable{
    {selfQuery<iidHostApplication>, staticCount, staticCount}, contextName, contextCreate};
Interface<HostApplicationTable> context{&contextTable};

template <typename Face> Face* query(void* object, const Uid& iid)
{
    void* found = nullptr;
    auto* unknown = static_cast<FUnknown*>(object);
    if (unknown->vtable->queryInterface(unknown, iid.bytes, &found) != kResultOk) {
        return nullptr;
    }
    return static_cast<Face*>(found);
}

template <typename Face> void releaseFace(Face* face)
{
    if (face) {
        face->vtable->unknown.release(face);
    }
}

} // namespace

FUnknown* vst3HostContext()
{
    return reinterpret_cast<FUnknown*>(&context);
}

std::string vst3ModulePath(const std::string& bundleOrModule)
{
    if (!isFolder(bundleOrModule)) {
        return bundleOrModule;
    }
    const std::string bundle = withoutTrailingSeparators(bundleOrModule);
    const auto slash = bundle.find_last_of("/\\");
    std::string name = bundle.substr(slash == std::string::npos ? 0 : slash + 1);
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".vst3") == 0) {
        name.resize(name.size() - 5);
    }
#if defined(_WIN32)
    const char* architecture = sizeof(void*) == 8 ? "x86_64-win" : "x86-win";
    return bundle + "/Contents/" + architecture + "/" + name + ".vst3";
#else
    const char* architecture = sizeof(void*) == 8 ? "x86_64-linux" : "i386-linux";
    return bundle + "/Contents/" + architecture + "/" + name + ".so";
#endif
}

namespace {

using EntryProc = bool (*)(void*);
using ExitProc = bool (*)();
using WindowsEntryProc = bool(VST3_API*)();

bool enter(const PluginLibrary& library)
{
#if defined(_WIN32)
    const auto init = library.function<WindowsEntryProc>("InitDll");
    return !init || init(); // optional on Windows
#else
    const auto entry = library.function<EntryProc>("ModuleEntry");
    return entry && library.function<ExitProc>("ModuleExit") && entry(library.nativeHandle());
#endif
}

void leave(const PluginLibrary& library)
{
#if defined(_WIN32)
    if (const auto exit = library.function<WindowsEntryProc>("ExitDll")) {
        exit();
    }
#else
    library.function<ExitProc>("ModuleExit")();
#endif
}

} // namespace

std::shared_ptr<const Vst3Module> Vst3Module::open(const std::string& bundleOrModule, std::string& error)
{
    const std::string path = vst3ModulePath(bundleOrModule);
    return SharedLibraries<Vst3Module>::acquire(canonicalPath(path), error,
                                                [&](std::string& why) { return load(path, why); });
}

std::unique_ptr<Vst3Module> Vst3Module::load(const std::string& path, std::string& error)
{
    auto library = PluginLibrary::open(path, error);
    if (!library) {
        return nullptr;
    }
    const auto getFactory = library->function<GetFactoryProc>("GetPluginFactory");
    if (!getFactory) {
        error = "plug-in " + path + " exports no VST 3 factory (GetPluginFactory)";
        return nullptr;
    }
    if (!enter(*library)) {
        error = "plug-in " + path + " refused to be entered, or lacks its module entry and exit";
        return nullptr;
    }
    FUnknown* factory = getFactory();
    if (!factory) {
        leave(*library);
        error = "plug-in " + path + " gave no factory";
        return nullptr;
    }
    return std::unique_ptr<Vst3Module>(
        new Vst3Module(std::move(library), reinterpret_cast<Vst3Factory*>(factory)));
}

Vst3Module::~Vst3Module()
{
    releaseFace(pluginFactory);
    leave(*loaded);
}

bool Vst3Module::firstEffectClass(Uid& classId) const
{
    const std::int32_t count = pluginFactory->vtable->countClasses(pluginFactory);
    for (std::int32_t i = 0; i < count; ++i) {
        PClassInfo info{};
        if (pluginFactory->vtable->getClassInfo(pluginFactory, i, &info) == kResultOk &&
            std::strncmp(info.category, "Audio Module Class", sizeof info.category) == 0) {
            std::memcpy(classId.bytes, info.cid, sizeof classId.bytes);
            return true;
        }
    }
    return false;
}

std::unique_ptr<Vst3Instance> Vst3Instance::create(std::shared_ptr<const Vst3Module> module,
                                                   const Uid& classId)
{
    if (!module) {
        return nullptr;
    }
    // Hosts make and end instances on one thread: here one at a time.
    std::lock_guard<std::mutex> hold(SharedLibraries<Vst3Module>::mainThreadLock());
    Vst3Factory* factory = module->factory();
    void* object = nullptr;
    if (factory->vtable->createInstance(factory, classId.bytes, iidComponent.bytes, &object) != kResultOk ||
        !object) {
        return nullptr;
    }
    auto* component = static_cast<Vst3Component*>(object);
    if (component->vtable->initialize(component, vst3HostContext()) != kResultOk) {
        releaseFace(component);
        return nullptr;
    }
    auto* processor = query<Vst3Processor>(component, iidAudioProcessor);
    auto* controller = query<Vst3Controller>(component, iidEditController);
    if (!processor || !controller ||
        controller->vtable->initialize(controller, vst3HostContext()) != kResultOk) {
        releaseFace(controller);
        releaseFace(processor);
        component->vtable->terminate(component);
        releaseFace(component);
        return nullptr;
    }
    return std::unique_ptr<Vst3Instance>(
        new Vst3Instance(std::move(module), component, processor, controller));
}

Vst3Instance::~Vst3Instance()
{
    stop();
    std::lock_guard<std::mutex> hold(SharedLibraries<Vst3Module>::mainThreadLock());
    controllerFace->vtable->setComponentHandler(controllerFace, nullptr);
    controllerFace->vtable->terminate(controllerFace);
    releaseFace(controllerFace);
    releaseFace(processorFace);
    componentFace->vtable->terminate(componentFace);
    releaseFace(componentFace);
}

bool Vst3Instance::start(double sampleRate, std::int32_t maxBlock, std::int32_t sampleSize)
{
    ProcessSetup setup{0, sampleSize, maxBlock, sampleRate};
    SpeakerArrangement in = kStereo;
    SpeakerArrangement out = kStereo;
    if (processorFace->vtable->setupProcessing(processorFace, &setup) != kResultOk ||
        componentFace->vtable->activateBus(componentFace, kAudio, kInput, 0, 1) != kResultOk ||
        componentFace->vtable->activateBus(componentFace, kAudio, kOutput, 0, 1) != kResultOk ||
        processorFace->vtable->setBusArrangements(processorFace, &in, 1, &out, 1) != kResultTrue ||
        componentFace->vtable->setActive(componentFace, 1) != kResultOk) {
        return false;
    }
    active = true;
    processing = processorFace->vtable->setProcessing(processorFace, 1) == kResultOk;
    return processing;
}

void Vst3Instance::stop()
{
    if (processing) {
        processorFace->vtable->setProcessing(processorFace, 0);
        processing = false;
    }
    if (active) {
        componentFace->vtable->setActive(componentFace, 0);
        active = false;
    }
}

bool Vst3Instance::restart()
{
    processorFace->vtable->setProcessing(processorFace, 0);
    componentFace->vtable->setActive(componentFace, 0);
    active = componentFace->vtable->setActive(componentFace, 1) == kResultOk;
    processing = active && processorFace->vtable->setProcessing(processorFace, 1) == kResultOk;
    return processing;
}

namespace {

tresult VST3_API noQuery(void*, const unsigned char*, void** object)
{
    if (object) {
        *object = nullptr;
    }
    return kNoInterface;
}

std::uint32_t VST3_API heldByHost(void*)
{
    return 1;
}

std::uint32_t VST3_API queueId(void* self)
{
    return static_cast<Vst3OutputChanges::Queue*>(self)->id;
}

std::int32_t VST3_API queuePoints(void* self)
{
    return static_cast<Vst3OutputChanges::Queue*>(self)->points;
}

// Only the last point is kept, as hosts use it; earlier ones read as it.
tresult VST3_API queuePoint(void* self, std::int32_t index, std::int32_t* offset, double* value)
{
    const auto* queue = static_cast<Vst3OutputChanges::Queue*>(self);
    if (index < 0 || index >= queue->points || !offset || !value) {
        return kInvalidArgument;
    }
    *offset = queue->lastOffset;
    *value = queue->lastValue;
    return kResultOk;
}

tresult VST3_API queueAddPoint(void* self, std::int32_t offset, double value, std::int32_t* index)
{
    auto* queue = static_cast<Vst3OutputChanges::Queue*>(self);
    if (offset < 0 || offset >= queue->frames) {
        ++queue->outside;
    }
    queue->lastOffset = offset;
    queue->lastValue = value;
    if (index) {
        *index = queue->points;
    }
    ++queue->points;
    return kResultOk;
}

const ParamValueQueueTable queueTable{
    {noQuery, heldByHost, heldByHost}, queueId, queuePoints, queuePoint, queueAddPoint};
} // namespace

Vst3OutputChanges::Vst3OutputChanges() : vtable(table())
{
    for (Queue& queue : queues) {
        queue = Queue{&queueTable, 0, 0, 0, 0.0, 0, 0};
    }
}

void Vst3OutputChanges::clear(std::int32_t blockFrames)
{
    count = 0;
    frames = blockFrames;
}

std::uint32_t Vst3OutputChanges::keepLastPoints(ParameterValues& values) const
{
    std::uint32_t outside = 0;
    for (std::int32_t k = 0; k < count; ++k) {
        if (queues[k].points > 0) {
            values.set(queues[k].id, queues[k].lastValue);
        }
        outside += queues[k].outside;
    }
    return outside;
}

std::int32_t VST3_API Vst3OutputChanges::parameterCount(void* self)
{
    return static_cast<Vst3OutputChanges*>(self)->count;
}

IParamValueQueue* VST3_API Vst3OutputChanges::parameterData(void* self, std::int32_t index)
{
    auto* changes = static_cast<Vst3OutputChanges*>(self);
    return index >= 0 && index < changes->count ? reinterpret_cast<IParamValueQueue*>(&changes->queues[index])
                                                : nullptr;
}

// One queue per id in a block; null when the id is new and there is no room.
IParamValueQueue* VST3_API Vst3OutputChanges::addParameterData(void* self, const std::uint32_t* id,
                                                               std::int32_t* index)
{
    auto* changes = static_cast<Vst3OutputChanges*>(self);
    if (!id) {
        return nullptr;
    }
    std::int32_t k = 0;
    while (k < changes->count && changes->queues[k].id != *id) {
        ++k;
    }
    if (k == changes->count) {
        if (k == room) {
            return nullptr;
        }
        changes->queues[k] = Queue{&queueTable, *id, 0, 0, 0.0, 0, changes->frames};
        ++changes->count;
    }
    if (index) {
        *index = k;
    }
    return reinterpret_cast<IParamValueQueue*>(&changes->queues[k]);
}

const ParameterChangesTable* Vst3OutputChanges::table()
{
    static const ParameterChangesTable changes{
        {noQuery, heldByHost, heldByHost}, parameterCount, parameterData, addParameterData};
    return &changes;
}

template <typename Sample>
tresult Vst3Instance::processBlock(Sample** inputs, Sample** outputs, std::int32_t frames)
{
    AudioBusBuffers in{};
    AudioBusBuffers out{};
    ProcessData data{};
    if constexpr (sizeof(Sample) == sizeof(float)) {
        in.channelBuffers32 = inputs;
        out.channelBuffers32 = outputs;
        data.symbolicSampleSize = kSample32;
    } else {
        in.channelBuffers64 = inputs;
        out.channelBuffers64 = outputs;
        data.symbolicSampleSize = kSample64;
    }
    in.numChannels = out.numChannels = 2;
    data.numSamples = frames;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &in;
    data.outputs = &out;
    changes.clear(frames);
    data.outputParameterChanges = changes.object();
    const tresult result = processorFace->vtable->process(processorFace, &data);
    misplaced += changes.keepLastPoints(reported);
    return result;
}

tresult Vst3Instance::process(float** inputs, float** outputs, std::int32_t frames)
{
    return processBlock(inputs, outputs, frames);
}

tresult Vst3Instance::process(double** inputs, double** outputs, std::int32_t frames)
{
    return processBlock(inputs, outputs, frames);
}

// The stream lives with its owner; counting references is moot.
const BStreamTable MemoryStream::table{
    {selfQuery<iidBStream>, staticCount, staticCount}, read, write, seek, tell};

MemoryStream::MemoryStream(std::vector<unsigned char> initial, std::size_t chunk)
    : face{&table, this}, contents(std::move(initial)), chunkSize(chunk)
{
}

tresult VST3_API MemoryStream::read(void* self, void* buffer, std::int32_t bytes, std::int32_t* done)
{
    MemoryStream& stream = *static_cast<Face*>(self)->owner;
    if (bytes < 0 || (!buffer && bytes > 0)) {
        return kInvalidArgument;
    }
    const std::size_t n =
        std::min({static_cast<std::size_t>(bytes), stream.contents.size() - stream.at, stream.chunkSize});
    if (n > 0) {
        std::memcpy(buffer, stream.contents.data() + stream.at, n);
    }
    stream.at += n;
    if (done) {
        *done = static_cast<std::int32_t>(n);
    }
    return kResultOk;
}

tresult VST3_API MemoryStream::write(void* self, void* buffer, std::int32_t bytes, std::int32_t* done)
{
    MemoryStream& stream = *static_cast<Face*>(self)->owner;
    ++stream.writes;
    if (bytes < 0 || (!buffer && bytes > 0)) {
        return kInvalidArgument;
    }
    const auto* begin = static_cast<const unsigned char*>(buffer);
    stream.contents.insert(stream.contents.end(), begin, begin + bytes);
    if (done) {
        *done = bytes;
    }
    return kResultOk;
}

tresult VST3_API MemoryStream::seek(void* self, std::int64_t position, std::int32_t mode,
                                    std::int64_t* result)
{
    MemoryStream& stream = *static_cast<Face*>(self)->owner;
    const std::int64_t size = static_cast<std::int64_t>(stream.contents.size());
    const std::int64_t base = mode == 0 ? 0 : mode == 1 ? static_cast<std::int64_t>(stream.at) : size;
    const std::int64_t target = base + position;
    if (mode < 0 || mode > 2 || target < 0 || target > size) {
        return kInvalidArgument;
    }
    stream.at = static_cast<std::size_t>(target);
    if (result) {
        *result = target;
    }
    return kResultOk;
}

tresult VST3_API MemoryStream::tell(void* self, std::int64_t* position)
{
    if (!position) {
        return kInvalidArgument;
    }
    *position = static_cast<std::int64_t>(static_cast<Face*>(self)->owner->at);
    return kResultOk;
}

} // namespace brinkwall::host
