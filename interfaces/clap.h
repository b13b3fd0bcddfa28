/*
 * Declares the records, function tables, IDs and flags through which a CLAP host and a plug-in
 * talk over a C boundary. A host calls clap_plugin_entry's init, asks get_factory for the factory
 * by ID, and creates a clap_plugin by its descriptor's id, handing over its own clap_host. Either
 * side then finds optional features through get_extension, casting the untyped result to the table
 * that belongs to the ID string. For each block, clap_process carries the audio buffers and both
 * event lists. The two sides are compiled apart, so member order, types and calling convention are
 * the contract: moving, retyping or inserting a member breaks it.
 */
#pragma once

// The CLAP 1.x binary interface, as much of it as a stereo effect with
// read-only parameters and no editor or notes needs: our own declarations, written from the
// published layouts and pinned by static_asserts on every target. Plain
// declarations with natural alignment; no packing.

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
// 32-bit x86 Windows has several calling conventions and a build option can change the default; a
// caller and callee that disagree corrupt the stack, so the function pointers name theirs.
#define CLAP_ABI __cdecl
#define CLAP_EXPORT // the .def file names the one export
#else
#define CLAP_ABI
// Keeps a symbol so marked findable by the host even when the library is built with hidden
// visibility.
#define CLAP_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

using clap_id = std::uint32_t;
// Means "no ID", as in in_place_pair for a port with no partner, so no real port or parameter may
// use it.
inline constexpr clap_id CLAP_INVALID_ID = 0xFFFFFFFFu;
// Counts the terminating null, so a name holds at most 255 bytes. It is part of the layout: in
// clap_audio_port_info, 4 + 256 puts flags at 260.
inline constexpr std::size_t CLAP_NAME_SIZE = 256;

struct clap_version {
    std::uint32_t major;
    std::uint32_t minor;
    std::uint32_t revision;
};

struct clap_plugin_entry {
    // The member has the same name as its type, so the `struct` keyword is needed to keep naming
    // the type here.
    struct clap_version clap_version;
    bool(CLAP_ABI* init)(const char* plugin_path);
    void(CLAP_ABI* deinit)();
    // Null when the ID is unknown; otherwise the caller casts to the factory type that the ID
    // stands for.
    const void*(CLAP_ABI* get_factory)(const char* factory_id);
};

struct clap_plugin_descriptor {
    struct clap_version clap_version;
    // The key that create_plugin takes, so it must stay the same between releases for saved
    // sessions to find the plug-in.
    const char* id;
    const char* name;
    const char* vendor;
    const char* url;
    const char* manual_url;
    const char* support_url;
    const char* version;
    const char* description;
    // Has no count beside it: the array ends at a null pointer, and leaving that out sends the
    // host past the end.
    const char* const* features;
};

struct clap_host {
    struct clap_version clap_version;
    // Belongs to the host; a plug-in passes the clap_host pointer back and leaves this alone.
    void* host_data;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    // May be called from the plug-in's init onwards, not while create_plugin is still running.
    const void*(CLAP_ABI* get_extension)(const clap_host* host, const char* extension_id);
    void(CLAP_ABI* request_restart)(const clap_host* host);
    void(CLAP_ABI* request_process)(const clap_host* host);
    // Asks for a later on_main_thread call, which is how work noticed on the audio thread reaches
    // the main one.
    void(CLAP_ABI* request_callback)(const clap_host* host);
};

// Declared ahead because clap_plugin::process takes a pointer to it before its definition.
struct clap_process;

// Calls nest: init, activate, start_processing, process, then stop_processing, deactivate and
// destroy. Activation belongs to the main thread, processing to the audio thread.
struct clap_plugin {
    const clap_plugin_descriptor* desc;
    // The callbacks receive only the clap_plugin pointer, so this is their way back to the
    // plug-in's own object.
    void* plugin_data;
    bool(CLAP_ABI* init)(const clap_plugin* plugin);
    void(CLAP_ABI* destroy)(const clap_plugin* plugin);
    // Later blocks stay within these two frame counts, so buffers can be sized here and process
    // need not allocate.
    bool(CLAP_ABI* activate)(const clap_plugin* plugin, double sample_rate, std::uint32_t min_frames_count,
                             std::uint32_t max_frames_count);
    void(CLAP_ABI* deactivate)(const clap_plugin* plugin);
    bool(CLAP_ABI* start_processing)(const clap_plugin* plugin);
    void(CLAP_ABI* stop_processing)(const clap_plugin* plugin);
    void(CLAP_ABI* reset)(const clap_plugin* plugin);
    // Returns a CLAP_PROCESS_ code, where 0 is the error, not success.
    std::int32_t(CLAP_ABI* process)(const clap_plugin* plugin, const clap_process* process);
    const void*(CLAP_ABI* get_extension)(const clap_plugin* plugin, const char* id);
    void(CLAP_ABI* on_main_thread)(const clap_plugin* plugin);
};

struct clap_plugin_factory {
    std::uint32_t(CLAP_ABI* get_plugin_count)(const clap_plugin_factory* factory);
    const clap_plugin_descriptor*(CLAP_ABI* get_plugin_descriptor)(const clap_plugin_factory* factory,
                                                                   std::uint32_t index);
    // Null on failure; what it returns is given back through its own destroy.
    const clap_plugin*(CLAP_ABI* create_plugin)(const clap_plugin_factory* factory, const clap_host* host,
                                                const char* plugin_id);
};

struct clap_event_header {
    // Size of the whole record, header included, so a reader can recognise how much lies behind a
    // header pointer.
    std::uint32_t size;
    // Frame offset from the start of the block; lists are kept in ascending order of it.
    std::uint32_t time;
    // A type number has meaning only within its space, so both must be checked before casting the
    // header to a larger event.
    std::uint16_t space_id;
    std::uint16_t type;
    std::uint32_t flags;
};

struct clap_input_events {
    void* ctx;
    std::uint32_t(CLAP_ABI* size)(const clap_input_events* list);
    const clap_event_header*(CLAP_ABI* get)(const clap_input_events* list, std::uint32_t index);
};

struct clap_output_events {
    void* ctx;
    // The list takes a copy, so the event may live on the caller's stack; false means it was not
    // accepted.
    bool(CLAP_ABI* try_push)(const clap_output_events* list, const clap_event_header* event);
};

struct clap_audio_buffer {
    // The sample size in use decides which of data32 and data64 is set, so test before reading.
    float** data32;
    double** data64;
    std::uint32_t channel_count;
    std::uint32_t latency;
    // One bit per channel, set when the channel holds one value all block: 3 means both channels
    // of a stereo port. The samples must still be filled in.
    std::uint64_t constant_mask;
};

struct clap_process {
    // A running frame counter, or -1 when the host has none.
    std::int64_t steady_time;
    std::uint32_t frames_count;
    const void* transport; // never read: an effect like this one ignores musical time
    // The const covers the buffer records, not the samples behind them, which may be the output's
    // own when processing in place.
    const clap_audio_buffer* audio_inputs;
    clap_audio_buffer* audio_outputs;
    std::uint32_t audio_inputs_count;
    std::uint32_t audio_outputs_count;
    const clap_input_events* in_events;
    const clap_output_events* out_events;
};

struct clap_audio_port_info {
    clap_id id;
    char name[CLAP_NAME_SIZE];
    std::uint32_t flags;
    std::uint32_t channel_count;
    const char* port_type;
    // ID of the opposite-direction port that may share its buffers, or CLAP_INVALID_ID.
    clap_id in_place_pair;
};

struct clap_plugin_audio_ports {
    std::uint32_t(CLAP_ABI* count)(const clap_plugin* plugin, bool is_input);
    bool(CLAP_ABI* get)(const clap_plugin* plugin, std::uint32_t index, bool is_input,
                        clap_audio_port_info* info);
};

struct clap_plugin_latency {
    std::uint32_t(CLAP_ABI* get)(const clap_plugin* plugin);
};

struct clap_istream {
    void* ctx;
    // May deliver fewer bytes than asked, so callers loop; 0 is the end of the stream and a
    // negative result an error.
    std::int64_t(CLAP_ABI* read)(const clap_istream* stream, void* buffer, std::uint64_t size);
};

struct clap_ostream {
    void* ctx;
    // May accept only part of the data, so callers loop over the rest; negative is an error.
    std::int64_t(CLAP_ABI* write)(const clap_ostream* stream, const void* buffer, std::uint64_t size);
};

struct clap_plugin_state {
    bool(CLAP_ABI* save)(const clap_plugin* plugin, const clap_ostream* stream);
    bool(CLAP_ABI* load)(const clap_plugin* plugin, const clap_istream* stream);
};

struct clap_event_param_value {
    clap_event_header header;
    clap_id param_id;
    // The pointer the plug-in gave in clap_param_info, to skip a lookup; it can be null, so
    // param_id must suffice.
    void* cookie;
    // -1 here, or in port_index, channel or key, matches any.
    std::int32_t note_id;
    std::int16_t port_index;
    std::int16_t channel;
    std::int16_t key;
    double value;
};

inline constexpr std::size_t CLAP_PATH_SIZE = 1024;

struct clap_param_info {
    clap_id id;
    std::uint32_t flags;
    void* cookie;
    char name[CLAP_NAME_SIZE];
    char module[CLAP_PATH_SIZE];
    // The range is in the parameter's own units, not normalised to 0..1 as VST 3 values are.
    double min_value;
    double max_value;
    double default_value;
};

struct clap_plugin_params {
    std::uint32_t(CLAP_ABI* count)(const clap_plugin* plugin);
    bool(CLAP_ABI* get_info)(const clap_plugin* plugin, std::uint32_t param_index,
                             clap_param_info* param_info);
    bool(CLAP_ABI* get_value)(const clap_plugin* plugin, clap_id param_id, double* out_value);
    bool(CLAP_ABI* value_to_text)(const clap_plugin* plugin, clap_id param_id, double value, char* out_buffer,
                                  std::uint32_t out_buffer_capacity);
    bool(CLAP_ABI* text_to_value)(const clap_plugin* plugin, clap_id param_id, const char* param_value_text,
                                  double* out_value);
    // Carries parameter events when no process call does, and must not run at the same time as
    // process.
    void(CLAP_ABI* flush)(const clap_plugin* plugin, const clap_input_events* in,
                          const clap_output_events* out);
};

// What a host offers its plug-ins (host extensions).
struct clap_host_log {
    void(CLAP_ABI* log)(const clap_host* host, std::int32_t severity, const char* message);
};

struct clap_host_thread_check {
    bool(CLAP_ABI* is_main_thread)(const clap_host* host);
    bool(CLAP_ABI* is_audio_thread)(const clap_host* host);
};

struct clap_host_latency {
    void(CLAP_ABI* changed)(const clap_host* host);
};

struct clap_host_state {
    void(CLAP_ABI* mark_dirty)(const clap_host* host);
};

struct clap_host_audio_ports {
    bool(CLAP_ABI* is_rescan_flag_supported)(const clap_host* host, std::uint32_t flag);
    void(CLAP_ABI* rescan)(const clap_host* host, std::uint32_t flags);
};

struct clap_host_params {
    void(CLAP_ABI* rescan)(const clap_host* host, std::uint32_t flags);
    void(CLAP_ABI* clear)(const clap_host* host, clap_id param_id, std::uint32_t flags);
    // Asks the host to arrange a flush or a process call; it does not flush on the spot.
    void(CLAP_ABI* request_flush)(const clap_host* host);
};

} // extern "C"

inline constexpr clap_version clapVersion{1, 2, 10};

inline constexpr char CLAP_PLUGIN_FACTORY_ID[] = "clap.plugin-factory";
// This ID, like those for latency, state and params, names a different table on each side:
// clap_plugin_audio_ports from the plug-in, clap_host_audio_ports from the host.
inline constexpr char CLAP_EXT_AUDIO_PORTS[] = "clap.audio-ports";
inline constexpr char CLAP_EXT_LATENCY[] = "clap.latency";
inline constexpr char CLAP_EXT_STATE[] = "clap.state";
inline constexpr char CLAP_EXT_PARAMS[] = "clap.params";
inline constexpr char CLAP_EXT_LOG[] = "clap.log";
inline constexpr char CLAP_EXT_THREAD_CHECK[] = "clap.thread-check";
inline constexpr char CLAP_PORT_STEREO[] = "stereo";

// Port flags are bits to be combined: all three give 1 + 2 + 8 = 11.
inline constexpr std::uint32_t CLAP_AUDIO_PORT_IS_MAIN = 1;
inline constexpr std::uint32_t CLAP_AUDIO_PORT_SUPPORTS_64BITS = 2;
inline constexpr std::uint32_t CLAP_AUDIO_PORT_REQUIRES_COMMON_SAMPLE_SIZE = 8;

// Event type 5 is a parameter value only in this space.
inline constexpr std::uint16_t CLAP_CORE_EVENT_SPACE_ID = 0;
inline constexpr std::uint16_t CLAP_EVENT_PARAM_VALUE = 5;
inline constexpr std::uint32_t CLAP_EVENT_DONT_RECORD = 2;
inline constexpr std::uint32_t CLAP_PARAM_IS_READONLY = 8;

inline constexpr std::int32_t CLAP_PROCESS_ERROR = 0;
inline constexpr std::int32_t CLAP_PROCESS_CONTINUE = 1;

// Layouts measured with the reference headers, chosen by ABI, not by
// pointer size: 64-bit (Linux and Windows, x86-64 and aarch64 alike); 32-bit
// x86 Linux, which aligns 8-byte members on 4; and the 32-bit ABIs that
// align them on 8 (Windows, ARM EABI).
#if UINTPTR_MAX > 0xFFFFFFFFu
#define BRINKWALL_CLAP_LAYOUT(l64, l32i386, l32aligned) (l64)
#elif defined(_WIN32) || defined(__ARM_EABI__)
// These ABIs have 4-byte pointers but pad before 8-byte members, so records with a double or
// 64-bit integer can differ from the i386 column.
#define BRINKWALL_CLAP_LAYOUT(l64, l32i386, l32aligned) (l32aligned)
#elif defined(__i386__)
#define BRINKWALL_CLAP_LAYOUT(l64, l32i386, l32aligned) (l32i386)
#else
#error "no CLAP layout known for this ABI"
#endif
static_assert(sizeof(bool) == 1, "CLAP passes one-byte bools");
static_assert(sizeof(clap_version) == 12, "version record");
// The 12-byte version is padded to 16 before 8-byte pointers: 16 + 3 * 8 = 40. With 4-byte
// pointers there is no gap: 12 + 3 * 4 = 24.
static_assert(sizeof(clap_plugin_entry) == BRINKWALL_CLAP_LAYOUT(40, 24, 24), "entry record");
static_assert(offsetof(clap_plugin_entry, init) == BRINKWALL_CLAP_LAYOUT(16, 12, 12), "entry init");
static_assert(offsetof(clap_plugin_entry, get_factory) == BRINKWALL_CLAP_LAYOUT(32, 20, 20), "entry factory");
static_assert(sizeof(clap_plugin_factory) == BRINKWALL_CLAP_LAYOUT(24, 12, 12), "factory record");
// Nine pointers follow the version: 16 + 72 = 88, or 12 + 36 = 48.
static_assert(sizeof(clap_plugin_descriptor) == BRINKWALL_CLAP_LAYOUT(88, 48, 48), "descriptor");
static_assert(offsetof(clap_plugin_descriptor, id) == BRINKWALL_CLAP_LAYOUT(16, 12, 12), "descriptor id");
static_assert(offsetof(clap_plugin_descriptor, features) == BRINKWALL_CLAP_LAYOUT(80, 44, 44), "features");
static_assert(sizeof(clap_plugin) == BRINKWALL_CLAP_LAYOUT(96, 48, 48), "plug-in record");
static_assert(offsetof(clap_plugin, process) == BRINKWALL_CLAP_LAYOUT(72, 36, 36), "process");
static_assert(offsetof(clap_plugin, on_main_thread) == BRINKWALL_CLAP_LAYOUT(88, 44, 44), "on_main_thread");
static_assert(sizeof(clap_host) == BRINKWALL_CLAP_LAYOUT(88, 48, 48), "host record");
static_assert(offsetof(clap_host, get_extension) == BRINKWALL_CLAP_LAYOUT(56, 32, 32), "host extension");
static_assert(sizeof(clap_process) == BRINKWALL_CLAP_LAYOUT(64, 40, 40), "process record");
// The 64-bit steady_time sets the alignment, which is why i386 gives 4 although the offsets agree
// with the other 32-bit ABIs.
static_assert(alignof(clap_process) == BRINKWALL_CLAP_LAYOUT(8, 4, 8), "process alignment");
static_assert(offsetof(clap_process, frames_count) == 8, "frames");
static_assert(offsetof(clap_process, audio_inputs) == BRINKWALL_CLAP_LAYOUT(24, 16, 16), "inputs");
static_assert(offsetof(clap_process, audio_outputs_count) == BRINKWALL_CLAP_LAYOUT(44, 28, 28), "counts");
static_assert(offsetof(clap_process, out_events) == BRINKWALL_CLAP_LAYOUT(56, 36, 36), "events");
static_assert(sizeof(clap_audio_buffer) == BRINKWALL_CLAP_LAYOUT(32, 24, 24), "audio buffer");
static_assert(offsetof(clap_audio_buffer, channel_count) == BRINKWALL_CLAP_LAYOUT(16, 8, 8), "channels");
static_assert(offsetof(clap_audio_buffer, constant_mask) == BRINKWALL_CLAP_LAYOUT(24, 16, 16), "mask");
static_assert(sizeof(clap_host_thread_check) == BRINKWALL_CLAP_LAYOUT(16, 8, 8), "thread check");
static_assert(sizeof(clap_host_audio_ports) == BRINKWALL_CLAP_LAYOUT(16, 8, 8), "host audio ports");
static_assert(offsetof(clap_host_params, request_flush) == BRINKWALL_CLAP_LAYOUT(16, 8, 8), "flush");
static_assert(sizeof(clap_event_header) == 16, "event header");
static_assert(sizeof(clap_input_events) == BRINKWALL_CLAP_LAYOUT(24, 12, 12), "input events");
static_assert(sizeof(clap_output_events) == BRINKWALL_CLAP_LAYOUT(16, 8, 8), "output events");
// The last member ends at 284 on 64-bit, and tail padding to a multiple of 8 makes 288.
static_assert(sizeof(clap_audio_port_info) == BRINKWALL_CLAP_LAYOUT(288, 276, 276), "port info");
static_assert(offsetof(clap_audio_port_info, flags) == 260, "port flags");
static_assert(offsetof(clap_audio_port_info, port_type) == BRINKWALL_CLAP_LAYOUT(272, 268, 268), "port type");
static_assert(offsetof(clap_audio_port_info, in_place_pair) == BRINKWALL_CLAP_LAYOUT(280, 272, 272), "pair");
static_assert(sizeof(clap_plugin_audio_ports) == BRINKWALL_CLAP_LAYOUT(16, 8, 8), "audio ports");
static_assert(sizeof(clap_plugin_latency) == BRINKWALL_CLAP_LAYOUT(8, 4, 4), "latency");
static_assert(sizeof(clap_plugin_state) == BRINKWALL_CLAP_LAYOUT(16, 8, 8), "state");
static_assert(sizeof(clap_istream) == BRINKWALL_CLAP_LAYOUT(16, 8, 8), "input stream");
static_assert(sizeof(clap_ostream) == BRINKWALL_CLAP_LAYOUT(16, 8, 8), "output stream");
static_assert(sizeof(clap_event_param_value) == BRINKWALL_CLAP_LAYOUT(56, 44, 48), "param value event");
static_assert(offsetof(clap_event_param_value, cookie) == BRINKWALL_CLAP_LAYOUT(24, 20, 20), "event cookie");
static_assert(offsetof(clap_event_param_value, key) == BRINKWALL_CLAP_LAYOUT(40, 32, 32), "event key");
// key ends at 42 on 64-bit, so the double moves to 48. On 32-bit it ends at 34: i386 rounds up to
// 36, the others to 40.
static_assert(offsetof(clap_event_param_value, value) == BRINKWALL_CLAP_LAYOUT(48, 36, 40), "event value");
static_assert(sizeof(clap_param_info) == BRINKWALL_CLAP_LAYOUT(1320, 1316, 1320), "param info");
static_assert(offsetof(clap_param_info, name) == BRINKWALL_CLAP_LAYOUT(16, 12, 12), "param name");
static_assert(offsetof(clap_param_info, module) == BRINKWALL_CLAP_LAYOUT(272, 268, 268), "param module");
// module ends at 268 + 1024 = 1292 on 32-bit; i386 puts the double right there, the others at
// 1296.
static_assert(offsetof(clap_param_info, min_value) == BRINKWALL_CLAP_LAYOUT(1296, 1292, 1296), "param range");
static_assert(offsetof(clap_param_info, default_value) == BRINKWALL_CLAP_LAYOUT(1312, 1308, 1312), "default");
static_assert(sizeof(clap_plugin_params) == BRINKWALL_CLAP_LAYOUT(48, 24, 24), "params");
#undef BRINKWALL_CLAP_LAYOUT
