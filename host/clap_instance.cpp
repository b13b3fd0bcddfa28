#include "host/clap_instance.h"
#include "product/identity.h"

#include <algorithm>
#include <cstring>

namespace brinkwall::host {

namespace {

const void* CLAP_ABI noExtension(const clap_host*, const char*)
{
    return nullptr;
}
void CLAP_ABI ignoreRequest(const clap_host*) {}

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
const clap_input_events emptyInput{nullptr, noEvents, noEvent};

struct Reader {
    const std::vector<unsigned char>* bytes;
    std::size_t at;
    std::size_t chunk;
};

std::int64_t CLAP_ABI readBytes(const clap_istream* stream, void* buffer, std::uint64_t size)
{
    auto* reader = static_cast<Reader*>(stream->ctx);
    const std::size_t left = reader->bytes->size() - reader->at;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>({size, left, reader->chunk}));
    if (n > 0) {
        std::memcpy(buffer, reader->bytes->data() + reader->at, n);
    }
    reader->at += n;
    return static_cast<std::int64_t>(n);
}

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
    return SharedLibraries<ClapLibrary>::acquire(canonicalPath(path), error,
                                                 [&](std::string& why) { return load(path, why); });
}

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
    if (entry->clap_version.major < 1 || !entry->init || !entry->init(path.c_str())) {
        error = "plug-in " + path + " is not a usable CLAP 1.x library";
        return nullptr;
    }
    const auto* factory = static_cast<const clap_plugin_factory*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
    if (!factory) {
        entry->deinit();
        error = "plug-in " + path + " has no CLAP plug-in factory";
        return nullptr;
    }
    return std::unique_ptr<ClapLibrary>(new ClapLibrary(std::move(library), entry, factory));
}

ClapLibrary::~ClapLibrary()
{
    clapEntry->deinit();
}

std::unique_ptr<ClapInstance> ClapInstance::create(std::shared_ptr<const ClapLibrary> library,
                                                   const char* pluginId)
{
    if (!library) {
        return nullptr;
    }
    // Creation, init and destruction are main-thread calls: one at a time.
    std::lock_guard<std::mutex> hold(SharedLibraries<ClapLibrary>::mainThreadLock());
    const clap_plugin* plugin = library->factory()->create_plugin(library->factory(), &host, pluginId);
    if (!plugin) {
        return nullptr;
    }
    if (!plugin->init(plugin)) {
        plugin->destroy(plugin);
        return nullptr;
    }
    return std::unique_ptr<ClapInstance>(new ClapInstance(std::move(library), plugin));
}

ClapInstance::~ClapInstance()
{
    stopProcessing();
    std::lock_guard<std::mutex> hold(SharedLibraries<ClapLibrary>::mainThreadLock());
    deactivate();
    record->destroy(record);
}

bool ClapInstance::activate(double sampleRate, std::uint32_t minFrames, std::uint32_t maxFrames)
{
    active = record->activate(record, sampleRate, minFrames, maxFrames);
    return active;
}

void ClapInstance::deactivate()
{
    if (active) {
        record->deactivate(record);
        active = false;
    }
}

bool ClapInstance::startProcessing()
{
    processing = record->start_processing(record);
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
    if (!event || event->size != sizeof value || event->space_id != CLAP_CORE_EVENT_SPACE_ID ||
        event->type != CLAP_EVENT_PARAM_VALUE || event->time >= self->blockFrames) {
        ++self->malformed;
        return false;
    }
    std::memcpy(&value, event, sizeof value);
    if (value.note_id != -1 || value.port_index != -1 || value.channel != -1 || value.key != -1) {
        ++self->malformed;
        return false;
    }
    return self->reported.set(value.param_id, value.value);
}

template <typename Sample>
std::int32_t ClapInstance::processBlock(Sample** inputs, Sample** outputs, std::uint32_t frames)
{
    clap_audio_buffer in{};
    clap_audio_buffer out{};
    if constexpr (sizeof(Sample) == sizeof(float)) {
        in.data32 = inputs;
        out.data32 = outputs;
    } else {
        in.data64 = inputs;
        out.data64 = outputs;
    }
    in.channel_count = out.channel_count = 2;
    clap_process process{};
    process.steady_time = steadyTime;
    process.frames_count = frames;
    process.audio_inputs = &in;
    process.audio_outputs = &out;
    process.audio_inputs_count = 1;
    process.audio_outputs_count = 1;
    process.in_events = &emptyInput;
    process.out_events = &outputEvents;
    blockFrames = frames;
    steadyTime += frames;
    return record->process(record, &process);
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
    bytes.clear();
    const clap_ostream stream{&bytes, writeBytes};
    return state && state->save(record, &stream);
}

bool ClapInstance::loadState(const std::vector<unsigned char>& bytes, std::size_t chunk) const
{
    const auto* state = extension<clap_plugin_state>(CLAP_EXT_STATE);
    Reader reader{&bytes, 0, chunk};
    const clap_istream stream{&reader, readBytes};
    return state && state->load(record, &stream);
}

} // namespace brinkwall::host
