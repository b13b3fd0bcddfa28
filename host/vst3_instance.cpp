/*
 * Loads VST 3 modules and runs effects from them through the format's tables of function pointers;
 * the objects the host lends the plug-in are built from such tables too. Vst3Module::open() finds
 * the binary, enters it and holds its factory, from which Vst3Instance::create() makes a
 * component, its processor and its controller. start() lays out the buses and their scratch
 * memory, and process() then points them at the caller's channels. Each block also lends the
 * plug-in a cleared Vst3OutputChanges, whose last points go into `reported`. Creating, starting,
 * stopping, restarting and ending an instance take one shared lock, while process() takes none.
 */
#include "host/vst3_instance.h"
#include "host/declared_limits.h"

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
    // Both ids give the same pointer, since the object's table begins with the functions of
    // FUnknown. No reference is counted, because release frees none of the objects this serves.
    const bool known = iid && (sameUid(iid, iidFUnknown) || sameUid(iid, own));
    *object = known ? self : nullptr;
    return known ? kResultOk : kNoInterface;
}

// Stands for both addRef and release: the count reads 1 whatever the plug-in calls, and nothing is
// freed.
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
    // The buffer is taken to have the 128 characters of the format's String128. Zeros go in first,
    // so the name copied without its own ending zero is still ended.
    std::fill(name, name + 128, u'\0');
    std::copy(text, text + sizeof text - 1, name);
    return kResultOk;
}

tresult VST3_API contextCreate(void*, const unsigned char*, const unsigned char*, void** object)
{
    // The result is cleared although the call is refused, so a plug-in that looks only at the
    // pointer finds no object.
    if (object) {
        *object = nullptr;
    }
    return kNotImplemented;
}

// The host context is one static object that owns nothing.
const HostApplicationTable contextTable{
    {selfQuery<iidHostApplication>, staticCount, staticCount}, contextName, contextCreate};
Interface<HostApplicationTable> context{&contextTable};

// Asks an object for another of its interfaces; null if it has none. A face found this way carries
// a reference that the caller gives back through releaseFace().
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
    // Null is let through, so that undo() and connect() can pass faces they never got.
    if (face) {
        face->vtable->unknown.release(face);
    }
}

} // namespace

FUnknown* vst3HostContext()
{
    return reinterpret_cast<FUnknown*>(&context);
}

// A path that is not a folder is returned as it stands. In a bundle the module lies under
// Contents, in a folder named for the architecture, and bears the bundle's name: on 64-bit x86
// Linux, "/a/Gain.vst3" gives "/a/Gain.vst3/Contents/x86_64-linux/Gain.so".
std::string vst3ModulePath(const std::string& bundleOrModule)
{
    if (!isFolder(bundleOrModule)) {
        return bundleOrModule;
    }
    // A separator left at the end would be the one found below, and the name after it would be
    // empty.
    const std::string bundle = withoutTrailingSeparators(bundleOrModule);
    const auto slash = bundle.find_last_of("/\\");
    std::string name = bundle.substr(slash == std::string::npos ? 0 : slash + 1);
    // The name must be longer than the suffix, so a folder called just ".vst3" keeps its name
    // instead of losing all of it.
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".vst3") == 0) {
        name.resize(name.size() - 5);
    }
#if defined(_WIN32)
    const char* architecture = sizeof(void*) == 8 ? "x86_64-win" : "x86-win";
    return bundle + "/Contents/" + architecture + "/" + name + ".vst3";
#else
#if defined(__aarch64__)
    const char* architecture = "aarch64-linux";
#elif defined(__arm__)
    const char* architecture = "armv7l-linux";
#else
    const char* architecture = sizeof(void*) == 8 ? "x86_64-linux" : "i386-linux";
#endif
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
    // The exit is looked up before the entry is called, because leave() calls ModuleExit without a
    // test for null.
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
    // The module is asked for by its canonical path, while load() and its messages use the path as
    // vst3ModulePath() built it.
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
    // By now the library has been entered, so giving up has to leave it again; the failures above
    // had nothing to take back.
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
    // The factory is released while the module is still entered, and the module is left while its
    // library is still loaded. The two steps are wrapped apart, so that an exception in the first
    // does not skip the second.
    unthrown([&] { releaseFace(pluginFactory); });
    unthrown([&] { leave(*loaded); });
}

bool Vst3Module::firstEffectClass(Uid& classId) const
{
    const auto classes = effectClasses();
    if (classes.empty()) {
        // Without an audio effect class, `classId` is left as the caller had it.
        return false;
    }
    classId = classes[0].id;
    return true;
}

std::vector<Vst3Module::EffectClass> Vst3Module::effectClasses() const
{
    std::vector<EffectClass> found;
    const std::int32_t count = pluginFactory->vtable->countClasses(pluginFactory);
    // The count is the plug-in's word, so mostListed bounds the loop; a negative count lists
    // nothing. Classes that are skipped leave no gap, so a place in the result need not be the
    // factory's index.
    for (std::int32_t i = 0; i < count && static_cast<std::uint64_t>(i) < mostListed; ++i) {
        PClassInfo info{};
        // The comparison ends with the field, so a category that lacks its ending zero is not read
        // past it.
        if (pluginFactory->vtable->getClassInfo(pluginFactory, i, &info) == kResultOk &&
            std::strncmp(info.category, "Audio Module Class", sizeof info.category) == 0) {
            EffectClass one{};
            std::memcpy(one.id.bytes, info.cid, sizeof one.id.bytes);
            // A name that fills its field may have no ending zero either; strnlen keeps the copy
            // inside the field.
            one.name.assign(info.name, strnlen(info.name, sizeof info.name));
            found.push_back(one);
        }
    }
    return found;
}

namespace {

// The component handler a controller reports edits to: an offline render
// has no one to show them to, so every call is answered yes.
tresult VST3_API handlerEdit(void*, std::uint32_t)
{
    return kResultOk;
}
tresult VST3_API handlerPerform(void*, std::uint32_t, double)
{
    return kResultOk;
}
tresult VST3_API handlerRestart(void*, std::int32_t)
{
    return kResultOk;
}
// handlerEdit stands twice, for the beginning and the end of an edit, which take the same
// arguments.
const ComponentHandlerTable handlerTable{{selfQuery<iidComponentHandler>, staticCount, staticCount},
                                         handlerEdit,
                                         handlerPerform,
                                         handlerEdit,
                                         handlerRestart};
Interface<ComponentHandlerTable> handler{&handlerTable};

using Vst3Connection = Interface<ConnectionPointTable>;

} // namespace

// Makes and initialises the component, asks it for its processor and controller, and where it has
// no controller itself makes one from the class id it names. A refusal gives null and an exception
// goes on to the caller, after what was made so far has been released. Connecting, handing over
// the state and listing the read-only parameters follow once the instance owns the faces.
std::unique_ptr<Vst3Instance> Vst3Instance::create(std::shared_ptr<const Vst3Module> module,
                                                   const Uid& classId)
{
    if (!module) {
        return nullptr;
    }
    // Made before the lock is taken, so that a plug-in's exception releases
    // the lock before the instance, which takes it to end.
    std::unique_ptr<Vst3Instance> instance;
    // Hosts make and end instances on one thread: here one at a time.
    std::lock_guard<std::mutex> hold(SharedLibraries<Vst3Module>::mainThreadLock());
    Vst3Factory* factory = module->factory();
    void* object = nullptr;
    if (factory->vtable->createInstance(factory, classId.bytes, iidComponent.bytes, &object) != kResultOk ||
        !object) {
        return nullptr;
    }
    auto* component = static_cast<Vst3Component*>(object);
    Vst3Processor* processor = nullptr;
    Vst3Controller* controller = nullptr;
    bool initialised = false;
    // What is made is ended again if the plug-in refuses a step or throws.
    const auto undo = [&] {
        unthrown([&] { releaseFace(controller); });
        unthrown([&] { releaseFace(processor); });
        // terminate() answers only an initialize() that succeeded. The lambda captures by
        // reference, so it sees what exists at the moment it runs.
        if (initialised) {
            unthrown([&] { component->vtable->terminate(component); });
        }
        unthrown([&] { releaseFace(component); });
    };
    bool separate = false;
    try {
        if (component->vtable->initialize(component, vst3HostContext()) != kResultOk) {
            undo();
            return nullptr;
        }
        initialised = true;
        processor = query<Vst3Processor>(component, iidAudioProcessor);
        controller = query<Vst3Controller>(component, iidEditController);
        // A component that answers for the controller interface is one object with two faces; only
        // a separate controller has to be connected and told the component's state.
        separate = !controller;
        Uid controllerId{};
        if (separate && component->vtable->getControllerClassId(component, controllerId.bytes) == kResultOk) {
            void* made = nullptr;
            if (factory->vtable->createInstance(factory, controllerId.bytes, iidEditController.bytes,
                                                &made) == kResultOk) {
                controller = static_cast<Vst3Controller*>(made);
            }
        }
        // The tests run from left to right, so initialize() is reached only with both faces in
        // hand.
        if (!processor || !controller ||
            controller->vtable->initialize(controller, vst3HostContext()) != kResultOk) {
            undo();
            return nullptr;
        }
    } catch (...) {
        undo();
        throw;
    }
    // A throw from here on ends it through its destructor.
    instance.reset(new Vst3Instance(std::move(module), component, processor, controller));
    controller->vtable->setComponentHandler(controller, reinterpret_cast<FUnknown*>(&handler));
    if (separate) {
        instance->connect(true);
        // The controller learns the component's state, as after a load.
        MemoryStream state;
        // A component that gives no state is still accepted; the controller then keeps the values
        // it has.
        if (component->vtable->getState(component, state.stream()) == kResultOk) {
            MemoryStream handed(state.bytes());
            controller->vtable->setComponentState(controller, handed.stream());
        }
    }
    // The values it may report are its read-only parameters: room for each
    // (of as many as a host takes; openStereoEffect refuses one with more).
    std::vector<std::uint32_t> readOnly;
    const std::int32_t count = controller->vtable->getParameterCount(controller);
    for (std::int32_t k = 0; k < count && static_cast<std::uint64_t>(k) < mostListed; ++k) {
        ParameterInfo info{};
        if (controller->vtable->getParameterInfo(controller, k, &info) == kResultOk &&
            (info.flags & kIsReadOnly)) {
            readOnly.push_back(info.id);
        }
    }
    // `changes` collects the points of one block and `reported` keeps the last values between
    // blocks, so both need the same ids. The call that moves the list away has to come second.
    instance->changes.watch(readOnly);
    instance->reported.watch(std::move(readOnly));
    return instance;
}

// Both ways or not at all, as hosts connect them.
void Vst3Instance::connect(bool on)
{
    // Asking for the state already reached does nothing, so the destructor can disconnect without
    // knowing whether a connection was made.
    if (on == connected) {
        return;
    }
    auto* fromComponent = query<Vst3Connection>(componentFace, iidConnectionPoint);
    auto* fromController = query<Vst3Connection>(controllerFace, iidConnectionPoint);
    if (fromComponent && fromController) {
        // A pointer to the table's member picks the function once, so connecting and disconnecting
        // share the two calls below.
        const auto call = on ? &ConnectionPointTable::connect : &ConnectionPointTable::disconnect;
        (fromComponent->vtable->*call)(fromComponent, fromController);
        (fromController->vtable->*call)(fromController, fromComponent);
        connected = on;
    }
    // The two faces were queried for this call alone; their references go back whether or not both
    // were found.
    releaseFace(fromController);
    releaseFace(fromComponent);
}

Vst3Instance::~Vst3Instance()
{
    // The lock is a plain std::mutex, so the destructor calls stopHeld(): stop() would try to take
    // it a second time. What follows undoes start() and create(), with each face terminated before
    // it is released and the component going last.
    std::lock_guard<std::mutex> hold(SharedLibraries<Vst3Module>::mainThreadLock());
    unthrown([&] { stopHeld(); });
    unthrown([&] { connect(false); });
    unthrown([&] { controllerFace->vtable->setComponentHandler(controllerFace, nullptr); });
    unthrown([&] { controllerFace->vtable->terminate(controllerFace); });
    unthrown([&] { releaseFace(controllerFace); });
    unthrown([&] { releaseFace(processorFace); });
    unthrown([&] { componentFace->vtable->terminate(componentFace); });
    unthrown([&] { releaseFace(componentFace); });
}

bool Vst3Instance::start(double sampleRate, std::int32_t maxBlock, std::int32_t sampleSize)
{
    if (maxBlock <= 0) {
        return false;
    }
    // Set-up and switching are a DAW's main-thread work: one at a time.
    const std::lock_guard<std::mutex> hold(SharedLibraries<Vst3Module>::mainThreadLock());
    ProcessSetup setup{0, sampleSize, maxBlock, sampleRate};
    // The main buses stereo, any other as the plug-in has it.
    std::vector<SpeakerArrangement> arrangements[2];
    // Both arrays are indexed by the direction constants, so the code needs kInput to be 0 and
    // kOutput to be 1.
    std::vector<std::int32_t>* channels[2] = {&inputChannels, &outputChannels};
    std::size_t extra = 0;
    for (std::int32_t direction : {kInput, kOutput}) {
        const std::int32_t buses = componentFace->vtable->getBusCount(componentFace, kAudio, direction);
        if (buses > static_cast<std::int32_t>(mostBuses)) {
            return false; // (it declared fewer when it was opened)
        }
        // Bus 0 is put down as stereo without asking the plug-in; the loop below asks only about
        // the buses from 1 on.
        channels[direction]->assign(1, 2);
        arrangements[direction].assign(1, kStereo);
        for (std::int32_t b = 1; b < buses; ++b) {
            SpeakerArrangement own = 0;
            processorFace->vtable->getBusArrangement(processorFace, direction, b, &own);
            BusInfo info{};
            componentFace->vtable->getBusInfo(componentFace, kAudio, direction, b, &info);
            // A negative count is taken as none, since vector sizes are made from it. `info`
            // starts zeroed, so a query that fills nothing in counts as no channels too.
            const std::int32_t count = std::max<std::int32_t>(0, info.channelCount);
            channels[direction]->push_back(count);
            arrangements[direction].push_back(own);
            extra += static_cast<std::size_t>(count);
            // The sum runs over both directions and is tested after each bus, before any memory is
            // sized from it; the 2 stands for a main stereo pair.
            if (extra + 2 > mostChannels) {
                return false;
            }
        }
    }
    // Room in doubles serves either sample size.
    silence.assign(static_cast<std::size_t>(maxBlock), 0.0);
    // `extra` includes the input channels, so there is at least one place of maxBlock samples for
    // each extra output channel. With 512 frames and 4 extra channels this is 2048 doubles, and
    // with none 512.
    spill.assign(static_cast<std::size_t>(maxBlock) * std::max<std::size_t>(extra, 1), 0.0);
    // The chain ends at the first refusal. setActive() comes last, because set-up, buses and
    // arrangements are to be settled while the component is inactive. Only the main buses are
    // activated; the others are still described to the plug-in in each block.
    if (processorFace->vtable->setupProcessing(processorFace, &setup) != kResultOk ||
        componentFace->vtable->activateBus(componentFace, kAudio, kInput, 0, 1) != kResultOk ||
        componentFace->vtable->activateBus(componentFace, kAudio, kOutput, 0, 1) != kResultOk ||
        processorFace->vtable->setBusArrangements(
            processorFace, arrangements[0].data(), static_cast<std::int32_t>(arrangements[0].size()),
            arrangements[1].data(), static_cast<std::int32_t>(arrangements[1].size())) != kResultTrue ||
        componentFace->vtable->setActive(componentFace, 1) != kResultOk) {
        return false;
    }
    // Every extra input channel reads the silence, every extra output
    // channel writes a place of its own.
    extraInputs.clear();
    extraOutputs.clear();
    std::size_t used = 0;
    for (std::size_t b = 1; b < inputChannels.size(); ++b) {
        extraInputs.insert(extraInputs.end(), static_cast<std::size_t>(inputChannels[b]), silence.data());
    }
    for (std::size_t b = 1; b < outputChannels.size(); ++b) {
        for (std::int32_t c = 0; c < outputChannels[b]; ++c) {
            // The places lie maxBlock doubles apart: with 512 frames, the third extra output
            // channel begins at element 1024. A block of floats uses only the first half of its
            // place.
            extraOutputs.push_back(spill.data() + used++ * static_cast<std::size_t>(maxBlock));
        }
    }
    inputBuses.assign(inputChannels.size(), AudioBusBuffers{});
    outputBuses.assign(outputChannels.size(), AudioBusBuffers{});
    // Noted apart from `processing`, so that stopHeld() still deactivates the component when
    // setProcessing() is refused below.
    active = true;
    processing = processorFace->vtable->setProcessing(processorFace, 1) == kResultOk;
    return processing;
}

void Vst3Instance::stop()
{
    const std::lock_guard<std::mutex> hold(SharedLibraries<Vst3Module>::mainThreadLock());
    stopHeld();
}

// The caller must hold the main-thread lock. The steps of start() are undone in reverse, and only
// those the flags say were done, so a second call does nothing.
void Vst3Instance::stopHeld()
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

// Switches the effect off and on without a new set-up, so the rate, block size, buses and scratch
// memory of the last start() stay in force. The first two calls go out whatever the flags say; the
// flags are then set from the answers of the last two.
bool Vst3Instance::restart()
{
    const std::lock_guard<std::mutex> hold(SharedLibraries<Vst3Module>::mainThreadLock());
    processorFace->vtable->setProcessing(processorFace, 0);
    componentFace->vtable->setActive(componentFace, 0);
    active = componentFace->vtable->setActive(componentFace, 1) == kResultOk;
    processing = active && processorFace->vtable->setProcessing(processorFace, 1) == kResultOk;
    return processing;
}

namespace {

// The change list and its queues answer no query; the plug-in reaches them through the data of the
// block.
tresult VST3_API noQuery(void*, const unsigned char*, void** object)
{
    if (object) {
        *object = nullptr;
    }
    return kNoInterface;
}

// Answers addRef and release alike: the memory belongs to Vst3OutputChanges, and a plug-in's
// references neither keep nor free it.
std::uint32_t VST3_API heldByHost(void*)
{
    return 1;
}

std::uint32_t VST3_API queueId(void* self)
{
    // The table pointer is the first member of a Queue, so the interface pointer the plug-in holds
    // is the address of the Queue itself.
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
    // In a block of 64 frames, offsets 0 to 63 are inside. A point beyond them is counted but
    // still kept, so its value can become the reported one.
    if (offset < 0 || offset >= queue->frames) {
        ++queue->outside;
    }
    queue->lastOffset = offset;
    queue->lastValue = value;
    if (index) {
        *index = queue->points;
    }
    // Raised after the index is given out, so the first point has index 0.
    ++queue->points;
    return kResultOk;
}

const ParamValueQueueTable queueTable{
    {noQuery, heldByHost, heldByHost}, queueId, queuePoints, queuePoint, queueAddPoint};
} // namespace

Vst3OutputChanges::Vst3OutputChanges() : vtable(table())
{
    // Even with no ids to watch this makes the spare queues, so the object can be lent to a
    // plug-in before the first real list arrives.
    watch({});
}

// Makes the room that add() later works within, so that no memory is asked for during a block.
// Queues handed out earlier may move, so this must not run while a plug-in is processing.
void Vst3OutputChanges::watch(const std::vector<std::uint32_t>& ids)
{
    watched = ids;
    // add() searches by halves, which needs the ids sorted, and each id needs a single queue. The
    // list 7, 3, 7 becomes 3, 7 in queues 0 and 1, and the spare queues begin at 2.
    std::sort(watched.begin(), watched.end());
    watched.erase(std::unique(watched.begin(), watched.end()), watched.end());
    const std::size_t room = watched.size() + spareRoom;
    queues.assign(room, Queue{&queueTable, 0, 0, 0, 0.0, 0, 0});
    for (std::size_t k = 0; k < watched.size(); ++k) {
        queues[k].id = watched[k];
    }
    order.assign(room, 0);
    // For each queue, its place in `order` for the current block, or -1 while the block has not
    // used it.
    placed.assign(room, -1);
    order.clear(); // its capacity stays
    sparesUsed = 0;
}

void Vst3OutputChanges::clear(std::int32_t blockFrames)
{
    // Only the queues used in the last block have a place to take back, so the work does not grow
    // with the number watched. Their old points remain until add() resets them on their next use.
    for (const std::int32_t k : order) {
        placed[static_cast<std::size_t>(k)] = -1;
    }
    order.clear();
    sparesUsed = 0;
    frames = blockFrames;
}

std::uint32_t Vst3OutputChanges::keepLastPoints(ParameterValues& values) const
{
    std::uint32_t outside = 0;
    for (const std::int32_t k : order) {
        const Queue& queue = queues[static_cast<std::size_t>(k)];
        // A plug-in may ask for a queue and add no point to it; the value known before then
        // stands.
        if (queue.points > 0) {
            values.set(queue.id, queue.lastValue);
        }
        outside += queue.outside;
    }
    return outside;
}

std::int32_t VST3_API Vst3OutputChanges::parameterCount(void* self)
{
    return static_cast<std::int32_t>(static_cast<Vst3OutputChanges*>(self)->order.size());
}

IParamValueQueue* VST3_API Vst3OutputChanges::parameterData(void* self, std::int32_t index)
{
    auto* changes = static_cast<Vst3OutputChanges*>(self);
    if (index < 0 || static_cast<std::size_t>(index) >= changes->order.size()) {
        return nullptr;
    }
    // The plug-in counts queues in the order it added them; `order` turns that index into a place
    // in `queues`.
    const auto k = static_cast<std::size_t>(changes->order[static_cast<std::size_t>(index)]);
    return reinterpret_cast<IParamValueQueue*>(&changes->queues[k]);
}

// The queue of `id` in this block, added if new: its place in `queues`, or
// -1 when it is new, not watched and the spare ones are taken.
std::int32_t Vst3OutputChanges::add(std::uint32_t id)
{
    std::size_t k =
        static_cast<std::size_t>(std::lower_bound(watched.begin(), watched.end(), id) - watched.begin());
    // An id that is not watched is looked for among the spare queues taken in this block. With 3
    // and 7 watched, 9 takes queue 2, and a second request for 9 in the same block finds it there.
    if (k == watched.size() || watched[k] != id) {
        k = watched.size();
        const std::size_t spares = k + static_cast<std::size_t>(sparesUsed);
        while (k < spares && queues[k].id != id) {
            ++k;
        }
        if (k == spares) {
            if (sparesUsed == spareRoom) {
                return -1;
            }
            queues[k].id = id;
            ++sparesUsed;
        }
    }
    // Reset on the first request of a block only; a later request for the same id goes on with the
    // points already there.
    if (placed[k] < 0) {
        Queue& queue = queues[k];
        queue.points = 0;
        queue.lastOffset = 0;
        queue.lastValue = 0.0;
        queue.outside = 0;
        queue.frames = frames;
        placed[k] = static_cast<std::int32_t>(order.size());
        order.push_back(static_cast<std::int32_t>(k)); // within the capacity made by watch()
    }
    return static_cast<std::int32_t>(k);
}

// One queue per id in a block; null when the id is neither watched nor
// finds a spare queue.
IParamValueQueue* VST3_API Vst3OutputChanges::addParameterData(void* self, const std::uint32_t* id,
                                                               std::int32_t* index)
{
    auto* changes = static_cast<Vst3OutputChanges*>(self);
    const std::int32_t k = id ? changes->add(*id) : -1;
    if (k < 0) {
        return nullptr;
    }
    // The index given back is the place in this block's list, as parameterData() takes it, not the
    // place in `queues`.
    if (index) {
        *index = changes->placed[static_cast<std::size_t>(k)];
    }
    return reinterpret_cast<IParamValueQueue*>(&changes->queues[static_cast<std::size_t>(k)]);
}

const ParameterChangesTable* Vst3OutputChanges::table()
{
    static const ParameterChangesTable changes{
        {noQuery, heldByHost, heldByHost}, parameterCount, parameterData, addParameterData};
    return &changes;
}

// Describes the buses laid out by start() to the plug-in, with the caller's channels as bus 0,
// runs the block and takes over the output values. Both sample sizes share it and differ in which
// buffer field is filled and in the size announced.
template <typename Sample>
tresult Vst3Instance::processBlock(Sample** inputs, Sample** outputs, std::int32_t frames)
{
    // `silence` holds maxBlock samples, so a longer block would run past it and past the places in
    // `spill`. The extra buses are dropped instead, and stay dropped until the next start(). A
    // negative frame count turns huge in the cast and comes here too.
    if (inputBuses.empty() || static_cast<std::size_t>(frames) > silence.size()) {
        // Not started (or a block larger than announced): the main buses alone.
        inputChannels.assign(1, 2);
        outputChannels.assign(1, 2);
        inputBuses.assign(1, AudioBusBuffers{});
        outputBuses.assign(1, AudioBusBuffers{});
    }
    ProcessData data{};
    // The buses beyond the main ones read silence and write scratch.
    const auto fill = [&](std::vector<AudioBusBuffers>& buses, const std::vector<std::int32_t>& channels,
                          Sample** main, std::vector<void*>& extra) {
        auto** next = reinterpret_cast<Sample**>(extra.data());
        for (std::size_t b = 0; b < buses.size(); ++b) {
            // Each extra bus takes its own run of the flat list: with extra buses of 2 and 1
            // channels, the first begins at entry 0 and the second at entry 2.
            Sample** channel = b == 0 ? main : next;
            next += b == 0 ? 0 : channels[b];
            if constexpr (sizeof(Sample) == sizeof(float)) {
                buses[b].channelBuffers32 = channel;
            } else {
                buses[b].channelBuffers64 = channel;
            }
            buses[b].numChannels = channels[b];
            // One bit per channel: all set marks an extra bus silent, while 0 makes no such claim
            // for the main one.
            buses[b].silenceFlags = b == 0 ? 0 : ~std::uint64_t{0};
        }
    };
    fill(inputBuses, inputChannels, inputs, extraInputs);
    fill(outputBuses, outputChannels, outputs, extraOutputs);
    data.symbolicSampleSize = sizeof(Sample) == sizeof(float) ? kSample32 : kSample64;
    data.numSamples = frames;
    data.numInputs = static_cast<std::int32_t>(inputBuses.size());
    data.numOutputs = static_cast<std::int32_t>(outputBuses.size());
    data.inputs = inputBuses.data();
    data.outputs = outputBuses.data();
    // Has to come before the call: it empties the list and sets the frame count that point offsets
    // are checked against.
    changes.clear(frames);
    data.outputParameterChanges = changes.object();
    const tresult result = processorFace->vtable->process(processorFace, &data);
    // The values are taken over whatever process() answered, and the count of points outside their
    // block adds up from block to block.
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

// `face` holds a pointer back to this object, so the stream must stay at its address while a
// plug-in uses it.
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
    // At most one chunk is given per call, so a reader has to look at `done`: with 10 bytes left
    // and a chunk of 4, a request for 8 gives 4. At the end it gives 0 bytes and still answers
    // kResultOk.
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
    // Counted before the arguments are checked, so refused calls are included.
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
    // Mode 0 counts from the start, 1 from the current position and 2 from the end: in 10 bytes,
    // mode 2 with position -4 leads to 6. Other modes are refused below.
    const std::int64_t base = mode == 0 ? 0 : mode == 1 ? static_cast<std::int64_t>(stream.at) : size;
    const std::int64_t target = base + position;
    // Keeps `at` between 0 and the size, ends included; read() relies on this when it subtracts
    // `at` from the size. A refused seek leaves the position as it was.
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
