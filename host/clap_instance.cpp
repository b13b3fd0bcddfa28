/*
 * Loads a CLAP plug-in library and drives a plug-in from it through creation, activation, block
 * rendering, state transfer and destruction. The library's factory makes the plug-in, and each
 * instance keeps a shared handle on the library. The plug-in talks back through a host record
 * whose host_data leads to the instance; its requests merely raise flags, which serveRequests acts
 * on later, under the main-thread lock that instances share. The expected order is usePorts,
 * activate, startProcessing, blocks, stopProcessing, deactivate. Parameter values put out during a
 * block or a flush arrive in take.
 */
#include "host/clap_instance.h"
#include "host/declared_limits.h"
#include "identity/identity.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace brinkwall::host {

namespace {

const void* CLAP_ABI noExtension(const clap_host*, const char*)
{
    return nullptr;
}
void CLAP_ABI ignoreRequest(const clap_host*) {}

// A host record with no instance behind it: host_data is null, which works because none of these
// callbacks reads it. It must not be paired with the ClapHostCalls functions that go through of().
const clap_host host{clapVersion,          nullptr,     "brinkwall-host", product::vendor, "",
                     product::versionText, noExtension, ignoreRequest,    ignoreRequest,   ignoreRequest};

std::uint32_t CLAP_ABI noEvents(const clap_input_events*)
{
    return 0;
}
const clap_event_header* CLAP_ABI noEvent(const clap_input_events*, std::uint32_t)
{
    return nullptr;
}
// Given as the input list of each block and flush, so the plug-in is sent no events from here; its
// size is 0, so there is no index to ask for.
const clap_input_events emptyInput{nullptr, noEvents, noEvent};

// A read position over state bytes that it borrows, so the vector must outlive the load call.
// chunk caps what a single read hands out.
struct Reader {
    const std::vector<unsigned char>* bytes;
    std::size_t at;
    std::size_t chunk;
};

// Gives the smallest of what was asked, what is left and chunk, so a plug-in has to loop until it
// gets 0, the end of the stream. With 10 bytes, a chunk of 4 and requests of 100, the reads return
// 4, 4, 2 and then 0. A chunk of 0 looks like an empty stream.
std::int64_t CLAP_ABI readBytes(const clap_istream* stream, void* buffer, std::uint64_t size)
{
    auto* reader = static_cast<Reader*>(stream->ctx);
    const std::size_t left = reader->bytes->size() - reader->at;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>({size, left, reader->chunk}));
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (n > 0) {
        std::memcpy(buffer, reader->bytes->data() + reader->at, n);
    }
    reader->at += n;
    return static_cast<std::int64_t>(n);
}

// Appends the whole buffer and reports the full size, so the plug-in sees no partial writes.
std::int64_t CLAP_ABI writeBytes(const clap_ostream* stream, const void* buffer, std::uint64_t size)
{
    auto* bytes = static_cast<std::vector<unsigned char>*>(stream->ctx);
    const auto* begin = static_cast<const unsigned char*>(buffer);
    bytes->insert(bytes->end(), begin, begin + size);
    return static_cast<std::int64_t>(size);
}

} // namespace

const clap_host* plainClapHost()
{
    return &host;
}

std::shared_ptr<const ClapLibrary> ClapLibrary::open(const std::string& path, std::string& error)
{
    // The canonical path serves as the key, while load still gets the path as the caller spelled
    // it, which is also what its error messages show.
    return SharedLibraries<ClapLibrary>::acquire(canonicalPath(path), error,
                                                 [&](std::string& why) { return load(path, why); });
}

// Goes from file to entry symbol to init to factory. Each later step relies on the one before, and
// a failure returns null with the reason in error.
std::unique_ptr<ClapLibrary> ClapLibrary::load(const std::string& path, std::string& error)
{
    auto library = PluginLibrary::open(path, error);
    if (!library) {
        return nullptr;
    }
    const auto* entry = static_cast<const clap_plugin_entry*>(library->symbol("clap_entry"));
    if (!entry) {
        error = "plug-in " + path + " exports no CLAP entry (clap_entry)";
        return nullptr;
    }
    // The checks run left to right, so init is called just for a 1.x or later entry that has one.
    // A false init is not followed by deinit, as CLAP requires.
    if (entry->clap_version.major < 1 || !entry->init || !entry->init(path.c_str())) {
        error = "plug-in " + path + " is not a usable CLAP 1.x library";
        return nullptr;
    }
    const auto* factory = static_cast<const clap_plugin_factory*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
    if (!factory) {
        // init has succeeded but no ClapLibrary exists yet to undo it in its destructor, so deinit
        // is paired here by hand.
        entry->deinit();
        error = "plug-in " + path + " has no CLAP plug-in factory";
        return nullptr;
    }
    return std::unique_ptr<ClapLibrary>(new ClapLibrary(std::move(library), entry, factory));
}

ClapLibrary::~ClapLibrary()
{
    // The destructor's body runs before the members are released, so deinit is called while the
    // library is still held.
    unthrown([&] { clapEntry->deinit(); });
}

// The instance whose process() runs on this thread, if any: the audio
// thread, for thread-check; every other moment of an instance's life is
// main-thread work (the renderer makes one call of an instance at a time).
static thread_local const ClapInstance* processingHere = nullptr;

// What the host record of an instance answers.
struct ClapHostCalls {
    // Valid just for a record whose host_data is a ClapInstance, as the constructor sets it up.
    static ClapInstance& of(const clap_host* h) { return *static_cast<ClapInstance*>(h->host_data); }

    // Warnings and worse, and reports of misbehaviour, on standard error;
    // debug and info lines are for a developer's console.
    static void CLAP_ABI log(const clap_host*, std::int32_t severity, const char* message)
    {
        if (severity < 2) {
            return;
        }
        static const char* const names[] = {
            "debug", "info", "warning", "error", "fatal", "host misbehaving", "plug-in misbehaving"};
        // A severity of 7 or more, beyond the table, is still printed, under a neutral name.
        const char* name = severity >= 0 && severity < 7 ? names[severity] : "message";
        std::fprintf(stderr, "CLAP plug-in %s: %s\n", name, message ? message : "");
    }
    // The answer is per instance: a thread that is inside one instance's process counts as the
    // main thread for another instance. With isAudioThread it is an exact opposite, so one of the
    // two is true on any thread.
    static bool CLAP_ABI isMainThread(const clap_host* h) { return processingHere != &of(h); }
    static bool CLAP_ABI isAudioThread(const clap_host* h) { return processingHere == &of(h); }
    static void CLAP_ABI nothing(const clap_host*) {}
    static void CLAP_ABI rescan(const clap_host*, std::uint32_t) {}
    static bool CLAP_ABI noRescanFlag(const clap_host*, std::uint32_t) { return false; }
    static void CLAP_ABI clear(const clap_host*, clap_id, std::uint32_t) {}
    // This and the two requests below only raise a flag, since the call can come from inside
    // process, where restarting or flushing at once would re-enter the plug-in.
    static void CLAP_ABI requestFlush(const clap_host* h) { of(h).flushAsked = true; }
    static void CLAP_ABI requestRestart(const clap_host* h) { of(h).restartAsked = true; }
    static void CLAP_ABI requestCallback(const clap_host* h) { of(h).callbackAsked = true; }

    static const void* CLAP_ABI extension(const clap_host*, const char* id)
    {
        // The tables are static because the plug-in may keep the pointers it is given after this
        // call returns.
        static const clap_host_log logs{log};
        static const clap_host_thread_check threads{isMainThread, isAudioThread};
        static const clap_host_latency latency{nothing}; // read again after every activation
        static const clap_host_state state{nothing};
        static const clap_host_audio_ports ports{noRescanFlag, rescan};
        static const clap_host_params params{rescan, clear, requestFlush};
        // A std::string must not be built from a null pointer, so a null id is turned into an
        // empty one first.
        const std::string asked = id ? id : "";
        return asked == CLAP_EXT_LOG            ? static_cast<const void*>(&logs)
               : asked == CLAP_EXT_THREAD_CHECK ? static_cast<const void*>(&threads)
               : asked == CLAP_EXT_LATENCY      ? static_cast<const void*>(&latency)
               : asked == CLAP_EXT_STATE        ? static_cast<const void*>(&state)
               : asked == CLAP_EXT_AUDIO_PORTS  ? static_cast<const void*>(&ports)
               : asked == CLAP_EXT_PARAMS       ? static_cast<const void*>(&params)
                                                : nullptr;
    }
};

// Both hostRecord and outputEvents carry the address of this object, so an instance must stay
// where it was built; create puts it on the heap. The ninth entry, the request to process, does
// nothing, as blocks are run by the caller alone.
ClapInstance::ClapInstance(std::shared_ptr<const ClapLibrary> from)
    : library(std::move(from)), hostRecord{clapVersion,
                                           this,
                                           "brinkwall-host",
                                           product::vendor,
                                           "",
                                           product::versionText,
                                           ClapHostCalls::extension,
                                           ClapHostCalls::requestRestart,
                                           ClapHostCalls::nothing,
                                           ClapHostCalls::requestCallback},
      outputEvents{this, take}
{
}

std::unique_ptr<ClapInstance> ClapInstance::create(std::shared_ptr<const ClapLibrary> library,
                                                   const char* pluginId)
{
    if (!library) {
        return nullptr;
    }
    // Made before the lock is taken, so that a plug-in's exception releases
    // the lock before the instance, which takes it to end.
    std::unique_ptr<ClapInstance> instance(new ClapInstance(library));
    // Creation, init and destruction are main-thread calls: one at a time.
    std::lock_guard<std::mutex> hold(SharedLibraries<ClapLibrary>::mainThreadLock());
    const clap_plugin* plugin =
        library->factory()->create_plugin(library->factory(), &instance->hostRecord, pluginId);
    if (!plugin) {
        return nullptr;
    }
    bool ready = false;
    try {
        ready = plugin->init(plugin);
    } catch (...) {
        // record is still null here, so the instance's destructor will not destroy the plug-in; it
        // has to be done before the exception goes on.
        unthrown([&] { plugin->destroy(plugin); });
        throw;
    }
    if (!ready) {
        plugin->destroy(plugin);
        return nullptr;
    }
    // Set once init has succeeded. From here on the destructor is responsible for the plug-in,
    // while earlier exits leave it nothing to do.
    instance->record = plugin;
    // The values it may report are its read-only parameters: room for each
    // (of as many as a host takes; openStereoEffect refuses one with more).
    std::vector<clap_id> readOnly;
    const auto* params = instance->extension<clap_plugin_params>(CLAP_EXT_PARAMS);
    const std::uint32_t count = params && params->count && params->get_info ? params->count(plugin) : 0;
    for (std::uint32_t k = 0; k < count && k < mostListed; ++k) {
        clap_param_info info{};
        if (params->get_info(plugin, k, &info) && (info.flags & CLAP_PARAM_IS_READONLY)) {
            readOnly.push_back(info.id);
        }
    }
    instance->reported.watch(std::move(readOnly));
    // Picks up what the plug-in asked for during init. The lock serveRequests needs is already
    // held here.
    instance->serveRequests();
    return instance;
}

ClapInstance::~ClapInstance()
{
    if (!record) {
        return; // never made, or refused its init
    }
    // Processing stops before the lock is taken, then deactivation and destruction follow under
    // it. deactivateHeld is used because deactivate would lock the same mutex a second time. Each
    // step is wrapped separately, so that one that throws does not skip the next.
    unthrown([&] { stopProcessing(); });
    std::lock_guard<std::mutex> hold(SharedLibraries<ClapLibrary>::mainThreadLock());
    unthrown([&] { deactivateHeld(); });
    unthrown([&] { record->destroy(record); });
}

// The lists hold a channel count per port, and mainIn and mainOut are indexes into them. Call it
// before activate, which sizes the buffers from these lists.
void ClapInstance::usePorts(std::vector<std::uint32_t> inputs, std::vector<std::uint32_t> outputs,
                            std::uint32_t mainIn, std::uint32_t mainOut)
{
    inputPorts = std::move(inputs);
    outputPorts = std::move(outputs);
    mainInput = mainIn;
    mainOutput = mainOut;
}

bool ClapInstance::activate(double sampleRate, std::uint32_t minFrames, std::uint32_t maxFrames)
{
    // Kept so that a restart in serveRequests can activate again with the same values.
    rate = sampleRate;
    minBlock = minFrames;
    maxBlock = maxFrames;
    // The extra ports' channels: silence to read (in doubles, which serve
    // either size), a place each to write.
    std::size_t extraOut = 0;
    extraInputs.clear();
    for (std::size_t p = 0; p < inputPorts.size(); ++p) {
        if (p != mainInput) {
            // One entry per channel, null for now: silence is resized below and may move, so its
            // address is filled in after that.
            extraInputs.insert(extraInputs.end(), inputPorts[p], nullptr);
        }
    }
    for (std::size_t p = 0; p < outputPorts.size(); ++p) {
        // Counts channels, not ports: outputs of 2, 2 and 1 channels with the first as main give
        // 3, and so a spill of three times maxFrames.
        extraOut += p != mainOutput ? outputPorts[p] : 0;
    }
    silence.assign(maxFrames, 0.0);
    spill.assign(static_cast<std::size_t>(maxFrames) * extraOut, 0.0);
    std::fill(extraInputs.begin(), extraInputs.end(), silence.data());
    extraOutputs.clear();
    for (std::size_t k = 0; k < extraOut; ++k) {
        // Each extra output channel has its own stretch of maxFrames doubles, so channel 2 at 512
        // frames starts at element 1024. Unlike the silence, these cannot be shared, as the
        // plug-in writes to them.
        extraOutputs.push_back(spill.data() + k * maxFrames);
    }
    inputBuffers.assign(inputPorts.size(), clap_audio_buffer{});
    outputBuffers.assign(outputPorts.size(), clap_audio_buffer{});
    // Main-thread calls, one at a time across instances, as a DAW's one
    // main thread makes them.
    const std::lock_guard<std::mutex> hold(SharedLibraries<ClapLibrary>::mainThreadLock());
    active = record->activate(record, sampleRate, minFrames, maxFrames);
    serveRequests();
    return active;
}

void ClapInstance::deactivate()
{
    const std::lock_guard<std::mutex> hold(SharedLibraries<ClapLibrary>::mainThreadLock());
    deactivateHeld();
}

// For callers that already hold the main-thread lock. A second call skips the plug-in's deactivate
// but still serves requests.
void ClapInstance::deactivateHeld()
{
    if (active) {
        record->deactivate(record);
        active = false;
    }
    serveRequests();
}

// The caller must hold the main-thread lock. Each flag is cleared before the plug-in is called, so
// a request raised during that call stays for the next round.
void ClapInstance::serveRequests()
{
    // When not processing, the exchange is not reached and the restart request stays pending.
    if (processing && restartAsked.exchange(false)) {
        // Between two blocks, as a host restarts a plug-in that asked.
        ++restarts;
        record->stop_processing(record);
        record->deactivate(record);
        active = record->activate(record, rate, minBlock, maxBlock);
        // If activation fails, start_processing is skipped and both flags end up false, so later
        // calls do not stop or deactivate a plug-in that is not running.
        processing = active && record->start_processing(record);
    }
    // Checked after the restart, so a restart that failed lets a waiting flush through. While
    // processing, the request is left raised, since flush must not be mixed with process.
    if (!processing && flushAsked.exchange(false)) {
        if (const auto* params = extension<clap_plugin_params>(CLAP_EXT_PARAMS)) {
            if (params->flush) {
                params->flush(record, &emptyInput, &outputEvents);
            }
        }
    }
    // The flag is cleared even if the plug-in has no on_main_thread, so the request does not
    // linger.
    if (callbackAsked.exchange(false) && record->on_main_thread) {
        ++callbacks;
        record->on_main_thread(record);
    }
}

bool ClapInstance::startProcessing()
{
    processing = record->start_processing(record);
    // Arms the keeping of the first block in processBlock. A restart in serveRequests leaves this
    // alone, so the block it replays is not treated as first again.
    firstBlock = processing;
    return processing;
}

void ClapInstance::stopProcessing()
{
    if (processing) {
        record->stop_processing(record);
        processing = false;
    }
}

// Parameter values are kept; anything else, or a value outside its block,
// is counted as malformed and refused.
bool CLAP_ABI ClapInstance::take(const clap_output_events* list, const clap_event_header* event)
{
    auto* self = static_cast<ClapInstance*>(list->ctx);
    clap_event_param_value value;
    // The size is checked before the event is copied as a parameter value. Times run from 0 to
    // blockFrames - 1: in a block of 512, 511 is accepted and 512 refused.
    if (!event || event->size != sizeof value || event->space_id != CLAP_CORE_EVENT_SPACE_ID ||
        event->type != CLAP_EVENT_PARAM_VALUE || event->time >= self->blockFrames) {
        ++self->malformed;
        return false;
    }
    std::memcpy(&value, event, sizeof value);
    // -1 means "not tied to one" in each of these fields. A value aimed at a single note, port,
    // channel or key is refused, as it does not speak for the whole parameter.
    if (value.note_id != -1 || value.port_index != -1 || value.channel != -1 || value.key != -1) {
        ++self->malformed;
        return false;
    }
    self->reported.set(value.param_id, value.value);
    return true;
}

// Runs one block for either sample size: points the port buffers at the caller's channels and the
// extra ones, calls the plug-in, serves its requests, and may run the block once more after a
// restart. inputs must have two channels, as the first block copies both.
template <typename Sample>
std::int32_t ClapInstance::processBlock(Sample** inputs, Sample** outputs, std::uint32_t frames)
{
    if (inputBuffers.size() != inputPorts.size() || outputBuffers.size() != outputPorts.size() ||
        frames > silence.size()) {
        // Not activated through activate(), or a block larger than it said:
        // the main ports alone, as the plug-in asked.
        inputPorts.assign(1, 2);
        outputPorts.assign(1, 2);
        mainInput = mainOutput = 0;
        inputBuffers.assign(1, clap_audio_buffer{});
        outputBuffers.assign(1, clap_audio_buffer{});
    }
    const auto fill = [&](std::vector<clap_audio_buffer>& buffers, const std::vector<std::uint32_t>& ports,
                          std::uint32_t mainPort, Sample** main, std::vector<void*>& extra) {
        auto** next = reinterpret_cast<Sample**>(extra.data());
        for (std::size_t p = 0; p < buffers.size(); ++p) {
            Sample** channels = p == mainPort ? main : next;
            // The main port uses the caller's channels and leaves next alone. With ports of 2, 1
            // and 2 channels and the middle one as main, the outer ports take extra entries 0-1
            // and 2-3.
            next += p == mainPort ? 0 : ports[p];
            buffers[p] = clap_audio_buffer{};
            if constexpr (sizeof(Sample) == sizeof(float)) {
                buffers[p].data32 = channels;
            } else {
                buffers[p].data64 = channels;
            }
            buffers[p].channel_count = ports[p];
            // All bits set marks every channel of an extra port as constant, which holds for the
            // silent inputs; the main port makes no such promise.
            buffers[p].constant_mask = p == mainPort ? 0 : ~std::uint64_t{0};
        }
    };
    // A plug-in may ask for a restart from its first block (one that learns
    // its latency there): that restart empties it, so the block is kept to be
    // given again to the restarted plug-in, where a render cannot lose it.
    const bool first = firstBlock;
    firstBlock = false;
    const std::uint32_t restartsBefore = restarts;
    if (first) {
        // The two channels lie one after the other: with 256 frames, the second starts at 256. The
        // copy is made before process, so it survives a plug-in that writes over its input.
        firstInput.resize(2 * static_cast<std::size_t>(frames));
        for (std::size_t c = 0; c < 2; ++c) {
            std::copy(inputs[c], inputs[c] + frames,
                      firstInput.begin() + static_cast<std::ptrdiff_t>(c * frames));
        }
    }
    // Filled anew for each block, since the caller's pointers can change and the plug-in may have
    // altered the buffer records.
    fill(inputBuffers, inputPorts, mainInput, inputs, extraInputs);
    fill(outputBuffers, outputPorts, mainOutput, outputs, extraOutputs);
    clap_process process{};
    process.steady_time = steadyTime;
    process.frames_count = frames;
    process.audio_inputs = inputBuffers.data();
    process.audio_outputs = outputBuffers.data();
    process.audio_inputs_count = static_cast<std::uint32_t>(inputBuffers.size());
    process.audio_outputs_count = static_cast<std::uint32_t>(outputBuffers.size());
    process.in_events = &emptyInput;
    process.out_events = &outputEvents;
    // Set before process, because take checks event times against it while the plug-in is running.
    blockFrames = frames;
    // process already holds the old value, so this moves the clock for the next call. A replayed
    // block counts as new time: after a first run of 256 frames at T, it runs at T + 256.
    steadyTime += frames;
    std::int32_t status = CLAP_PROCESS_ERROR;
    {
        // None again however process ends: a plug-in that threw is ended on
        // this thread, as main-thread work, and so is the next made here.
        struct Here {
            explicit Here(const ClapInstance* instance) { processingHere = instance; }
            ~Here() { processingHere = nullptr; }
            Here(const Here&) = delete;
            Here& operator=(const Here&) = delete;
        } const here(this);
        status = record->process(record, &process);
    }
    // The flags are looked at without the lock, so an ordinary block does not wait for other
    // instances. A flush alone is no reason to go in, as serveRequests holds it back while
    // processing.
    if (restartAsked.load(std::memory_order_relaxed) || callbackAsked.load(std::memory_order_relaxed)) {
        const std::lock_guard<std::mutex> hold(SharedLibraries<ClapLibrary>::mainThreadLock());
        serveRequests();
    }
    // The counter shows that a restart took place, and processing that it succeeded; otherwise the
    // first run's status stands.
    if (first && restarts != restartsBefore && processing) {
        for (std::size_t c = 0; c < 2; ++c) {
            const auto from = firstInput.begin() + static_cast<std::ptrdiff_t>(c * frames);
            std::transform(from, from + static_cast<std::ptrdiff_t>(frames), inputs[c],
                           [](double v) { return static_cast<Sample>(v); });
        }
        // Goes one level deep at most, as firstBlock is now false. This run's status replaces the
        // first one's.
        return processBlock(inputs, outputs, frames);
    }
    return status;
}

std::int32_t ClapInstance::process(float** inputs, float** outputs, std::uint32_t frames)
{
    return processBlock(inputs, outputs, frames);
}

std::int32_t ClapInstance::process(double** inputs, double** outputs, std::uint32_t frames)
{
    return processBlock(inputs, outputs, frames);
}

bool ClapInstance::saveState(std::vector<unsigned char>& bytes) const
{
    const auto* state = extension<clap_plugin_state>(CLAP_EXT_STATE);
    // Cleared even when the plug-in has no state extension, so a false result does not leave the
    // caller with an earlier state.
    bytes.clear();
    const clap_ostream stream{&bytes, writeBytes};
    return state && state->save(record, &stream);
}

// The result is false if the plug-in has no state extension or refuses the bytes. A small chunk
// makes it collect its state over several reads.
bool ClapInstance::loadState(const std::vector<unsigned char>& bytes, std::size_t chunk) const
{
    const auto* state = extension<clap_plugin_state>(CLAP_EXT_STATE);
    Reader reader{&bytes, 0, chunk};
    const clap_istream stream{&reader, readBytes};
    return state && state->load(record, &stream);
}

} // namespace brinkwall::host
