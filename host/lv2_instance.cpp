/*
 * Finds an LV2 plug-in through lilv, checks that it can run as a stereo effect, and runs instances
 * of it. Lv2Plugin::load takes a bundle folder or a URI, and describe turns the chosen plug-in's
 * ports into a table of roles that Lv2Instance follows when it connects buffers. Features holds
 * what the plug-in is given at instantiation and queues worker responses, which run hands back
 * after the block. The lilv world and the URID table are shared by the process under separate
 * locks; connecting, activating and running an instance happen outside the lilv lock.
 */
#include "host/lv2_instance.h"

#include "host/plugin_library.h"
#include "host/shared_library.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/port-groups/port-groups.h>
#include <lv2/resize-port/resize-port.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>

namespace brinkwall::host {

namespace {

// A port with this property may be left without a buffer, which is how describe accepts port kinds
// it does not know.
constexpr char connectionOptional[] = LV2_CORE__connectionOptional;
constexpr char inPlaceBrokenUri[] = LV2_CORE__inPlaceBroken;
constexpr char isSideChain[] = "http://lv2plug.in/ns/lv2core#isSideChain";
constexpr char hardRtCapable[] = LV2_CORE__hardRTCapable;

// The features this host offers; a plug-in that requires any other is
// refused, naming it.
constexpr const char* offered[] = {
    LV2_URID__map, LV2_URID__unmap,      LV2_OPTIONS__options, LV2_BUF_SIZE__boundedBlockLength,
    LV2_LOG__log,  LV2_WORKER__schedule, hardRtCapable};

// A node that frees itself.
struct Node {
    // Owned by this struct. Copying is deleted because two owners would free the node twice.
    LilvNode* node;
    explicit Node(LilvNode* n) : node(n) {}
    // lilv ignores a null here, so a Node made from text that is no URI needs no special case.
    ~Node() { lilv_node_free(node); }
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
};

// Nodes that free themselves, and the first of them.
struct Values {
    LilvNodes* nodes;
    explicit Values(LilvNodes* n) : nodes(n) {}
    ~Values() { lilv_nodes_free(nodes); }
    Values(const Values&) = delete;
    Values& operator=(const Values&) = delete;
    // The node returned belongs to the collection and must not be used after this object is gone.
    // Null stands for both a missing and an empty collection.
    const LilvNode* first() const
    {
        return nodes && lilv_nodes_size(nodes) > 0 ? lilv_nodes_get_first(nodes) : nullptr;
    }
};

// Every lilv call, on the world or on a library it loaded, is made under
// this lock: neither is for two threads at once.
std::mutex& lilvLock()
{
    // A plain mutex, so a function that runs under it must not take it again. World, describe and
    // the search in load rely on the caller or themselves holding it once.
    return SharedLibraries<Lv2Plugin>::mainThreadLock();
}

// LV2_PATH with every relative entry made absolute from the working folder
// (lilv cannot make bundle URIs of relative paths); "~" entries lilv
// expands itself.
std::string absoluteLv2Path(const char* given)
{
    std::string path;
    std::string entry;
    const std::string text = given;
    // With a null buffer getcwd allocates the result, hence the free below. If it fails, relative
    // entries are resolved from the root.
    char* here = getcwd(nullptr, 0);
    const std::string folder = here ? here : "/";
    std::free(here);
    // The index runs one past the last character so that the final entry, which no colon follows,
    // is flushed too. From /home/me, "lv2::/usr/lib/lv2" becomes "/home/me/lv2:/usr/lib/lv2": the
    // empty entry drops out.
    for (std::size_t at = 0; at <= text.size(); ++at) {
        if (at < text.size() && text[at] != ':') {
            entry += text[at];
            continue;
        }
        if (!entry.empty()) {
            const bool absolute = entry[0] == '/' || entry[0] == '~';
            path += (path.empty() ? "" : ":") + (absolute ? entry : folder + "/" + entry);
        }
        entry.clear();
    }
    return path;
}

// One world per process, made on first use, never freed: plug-ins'
// descriptions and loaded libraries outlive any one job. Called under
// lilvLock().
struct World {
    LilvWorld* world = nullptr;
    // Set by load on the first request by URI. Opening a bundle folder leaves it alone.
    bool everything = false; // the whole LV2 path has been loaded
};

World& world()
{
    // The environment is read during this one initialisation, so a later change of LV2_PATH has no
    // effect on the world. Without the variable lilv uses its own default path.
    static World* shared = [] {
        auto* made = new World;
        made->world = lilv_world_new();
        if (const char* given = std::getenv("LV2_PATH")) {
            const Node path(lilv_new_string(made->world, absoluteLv2Path(given).c_str()));
            lilv_world_set_option(made->world, LILV_OPTION_LV2_PATH, path.node);
        }
        return made;
    }();
    return *shared;
}

// URIDs: one table for the process, as a host keeps one for every plug-in.
struct Urids {
    // Separate from the lilv lock, because a plug-in may map URIs while it is being instantiated,
    // when that lock is already held.
    std::mutex lock;
    std::map<std::string, LV2_URID> ids;
    std::deque<std::string> uris; // stable storage for unmap's answers

    LV2_URID map(const char* uri)
    {
        // 0 is never given to a URI, so it can stand for "none".
        if (!uri) {
            return 0;
        }
        const std::lock_guard<std::mutex> hold(lock);
        const auto found = ids.find(uri);
        if (found != ids.end()) {
            return found->second;
        }
        // The id is the position plus one: the first URI is stored at uris[0] and gets 1. A deque
        // leaves its elements in place as it grows, so pointers that unmap gave out stay valid; a
        // vector would move its strings.
        uris.emplace_back(uri);
        const auto id = static_cast<LV2_URID>(uris.size());
        ids.emplace(uri, id);
        return id;
    }
    const char* unmap(LV2_URID id)
    {
        const std::lock_guard<std::mutex> hold(lock);
        // Ids start at 1, so both 0 and a number not yet given out yield null.
        return id >= 1 && id <= uris.size() ? uris[id - 1].c_str() : nullptr;
    }
};

Urids& urids()
{
    // Never freed, so mapped strings can still be read by plug-in code that runs while the process
    // shuts down.
    static Urids* shared = new Urids;
    return *shared;
}

LV2_URID mapUri(LV2_URID_Map_Handle, const char* uri)
{
    // The handle is unused, since one table serves all instances.
    return urids().map(uri);
}

const char* unmapUri(LV2_URID_Unmap_Handle, LV2_URID id)
{
    return urids().unmap(id);
}

int logVPrintf(LV2_Log_Handle, LV2_URID, const char* format, va_list arguments)
{
    // The message type is ignored: errors, warnings and traces alike go to the standard error
    // stream.
    return std::vfprintf(stderr, format, arguments);
}

int logPrintf(LV2_Log_Handle handle, LV2_URID type, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    // Forwards to the va_list form so that both log entries behave alike; the count of characters
    // written is returned as printf does.
    const int written = logVPrintf(handle, type, format, arguments);
    va_end(arguments);
    return written;
}

// What the lilv node says as a URI, "" for none.
std::string uriOf(const LilvNode* node)
{
    // A literal or blank node also gives "", so callers can compare the result without testing the
    // kind of node first.
    return node && lilv_node_is_uri(node) ? lilv_node_as_uri(node) : "";
}

// An atom port's buffer: at least what the port asks for.
std::uint32_t atomBytes(const LilvPlugin* plugin, const LilvPort* port, const LilvNode* minimumSize)
{
    // 8192 is the floor. A request that is smaller, not positive or not an integer leaves it as it
    // is.
    std::uint32_t bytes = 8192;
    LilvNodes* sizes = lilv_port_get_value(plugin, port, minimumSize);
    if (sizes && lilv_nodes_size(sizes) > 0 && lilv_node_is_int(lilv_nodes_get_first(sizes))) {
        const int asked = lilv_node_as_int(lilv_nodes_get_first(sizes));
        bytes = asked > 0 && static_cast<std::uint32_t>(asked) > bytes ? static_cast<std::uint32_t>(asked)
                                                                       : bytes;
    }
    lilv_nodes_free(sizes);
    // Rounded up to a multiple of 8, because the instance sizes its storage as bytes / 8 elements:
    // a request for 10001 gives 10008, and the division loses nothing.
    return (bytes + 7) / 8 * 8;
}

} // namespace

// Why `plugin` cannot be hosted as a stereo effect, or "" with `into`
// filled in. Under lilvLock().
static std::string describe(const LilvPlugin* plugin, std::vector<Lv2Plugin::Port>& table,
                            std::vector<OutputValue>& outputs, std::uint32_t (&audio)[4],
                            std::int64_t& latency, bool& brokenInPlace)
{
    LilvWorld* w = world().world;
    // Verification comes first, since the queries below count on a complete description.
    if (!lilv_plugin_verify(plugin)) {
        return "its description does not hold together";
    }
    const LilvPluginClass* kind = lilv_plugin_get_class(plugin);
    if (kind && uriOf(lilv_plugin_class_get_uri(kind)) == LV2_CORE__InstrumentPlugin) {
        return "an instrument, not an effect";
    }
    LilvNodes* required = lilv_plugin_get_required_features(plugin);
    // All missing features are gathered before refusing, so the message names the whole set at
    // once.
    std::string missing;
    LILV_FOREACH(nodes, i, required)
    {
        const std::string feature = uriOf(lilv_nodes_get(required, i));
        // Optional features are not looked at here; a plug-in must manage without those.
        if (std::find(std::begin(offered), std::end(offered), feature) == std::end(offered)) {
            missing += (missing.empty() ? "" : ", ") + feature;
        }
    }
    lilv_nodes_free(required);
    if (!missing.empty()) {
        return "requires the LV2 feature " + missing + ", which this host does not offer";
    }
    const Node audioClass(lilv_new_uri(w, LILV_URI_AUDIO_PORT));
    const Node controlClass(lilv_new_uri(w, LILV_URI_CONTROL_PORT));
    const Node atomClass(lilv_new_uri(w, LV2_ATOM__AtomPort));
    const Node cvClass(lilv_new_uri(w, LILV_URI_CV_PORT));
    const Node inputClass(lilv_new_uri(w, LILV_URI_INPUT_PORT));
    const Node optional(lilv_new_uri(w, connectionOptional));
    const Node sideChain(lilv_new_uri(w, isSideChain));
    const Node minimumSize(lilv_new_uri(w, LV2_RESIZE_PORT__minimumSize));
    const Node broken(lilv_new_uri(w, inPlaceBrokenUri));
    const Node groupOf(lilv_new_uri(w, LV2_PORT_GROUPS__group));
    const Node sideChainOf(lilv_new_uri(w, LV2_PORT_GROUPS__sideChainOf));
    // Asked once for the plug-in and then compared with each port's group. The order, input then
    // output, is what isMain indexes.
    const Values mainGroups[2] = {
        Values(lilv_plugin_get_value(plugin, Node(lilv_new_uri(w, LV2_PORT_GROUPS__mainInput)).node)),
        Values(lilv_plugin_get_value(plugin, Node(lilv_new_uri(w, LV2_PORT_GROUPS__mainOutput)).node))};
    // A main port: in the group the plug-in names as its main input or
    // output, else any audio port not marked or grouped as a side chain.
    const auto isMain = [&](const LilvPort* port, bool input) {
        const Values groups(lilv_port_get_value(plugin, port, groupOf.node));
        const LilvNode* group = groups.first();
        // Decided for each direction alone: a plug-in that names a main input group but no main
        // output group has its outputs judged by the side-chain marks.
        const LilvNode* declared = mainGroups[input ? 0 : 1].first();
        bool main = false;
        if (declared) {
            // Once a main group is declared, a port in no group is not a main port.
            main = group && lilv_node_equals(group, declared);
        } else {
            main = !lilv_port_has_property(plugin, port, sideChain.node) &&
                   !(group && lilv_world_ask(w, group, sideChainOf.node, nullptr));
        }
        return main;
    };
    const std::uint32_t count = lilv_plugin_get_num_ports(plugin);
    // Starting from "not a number" lets a bound or default that the plug-in leaves out be told
    // from a real 0.
    std::vector<float> defaults(count, NAN), minimums(count, NAN), maximums(count, NAN);
    lilv_plugin_get_port_ranges_float(plugin, minimums.data(), maximums.data(), defaults.data());
    // A signed 64-bit value, so that -1 can mean "none" beside the full range of port indices.
    latency = lilv_plugin_has_latency(plugin)
                  ? static_cast<std::int64_t>(lilv_plugin_get_latency_port_index(plugin))
                  : -1;
    int mainIns = 0, mainOuts = 0;
    table.clear();
    outputs.clear();
    for (std::uint32_t i = 0; i < count; ++i) {
        using Role = Lv2Plugin::Role;
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        const bool input = lilv_port_is_a(plugin, port, inputClass.node);
        Lv2Plugin::Port entry{Role::unconnected, 0.0f, 0};
        if (lilv_port_is_a(plugin, port, audioClass.node) || lilv_port_is_a(plugin, port, cvClass.node)) {
            // A CV port is never part of the main pair. It becomes an extra port, reading silence
            // or writing into spill.
            const bool main = lilv_port_is_a(plugin, port, audioClass.node) && isMain(port, input);
            int& seen = input ? mainIns : mainOuts;
            if (main && seen < 2) {
                // Inputs take slots 0 and 1, outputs 2 and 3: the second main output finds seen at
                // 1 and goes to audio[3].
                audio[(input ? 0 : 2) + seen] = i;
                entry.role = input ? Role::audioIn : Role::audioOut;
                ++seen;
            } else {
                entry.role = input ? Role::extraIn : Role::extraOut;
                // Main ports beyond the second are still counted, so a plug-in with three main
                // inputs ends with mainIns at 3 and is refused below. Side chains do not count.
                seen += main ? 1 : 0;
            }
        } else if (lilv_port_is_a(plugin, port, controlClass.node)) {
            entry.role = input ? Role::controlIn : Role::controlOut;
            // The declared default comes first, then the minimum, then 0: a control with a minimum
            // of 20 and no default starts at 20.
            entry.initial = !std::isnan(defaults[i])   ? defaults[i]
                            : !std::isnan(minimums[i]) ? minimums[i]
                                                       : 0.0f;
            // The latency port is kept out of the listed outputs, as it is read through latency()
            // instead.
            if (!input && static_cast<std::int64_t>(i) != latency) {
                const Node name(lilv_port_get_name(plugin, port));
                const LilvNode* symbol = lilv_port_get_symbol(plugin, port);
                outputs.push_back({i, symbol ? lilv_node_as_string(symbol) : "",
                                   name.node ? lilv_node_as_string(name.node) : "",
                                   static_cast<double>(minimums[i]), static_cast<double>(maximums[i])});
            }
        } else if (lilv_port_is_a(plugin, port, atomClass.node)) {
            entry.role = input ? Role::atomIn : Role::atomOut;
            entry.bytes = atomBytes(plugin, port, minimumSize.node);
        } else if (!lilv_port_has_property(plugin, port, optional.node)) {
            return std::string("it has a port of a kind this host does not drive (") +
                   lilv_node_as_string(lilv_port_get_symbol(plugin, port)) + ")";
        }
        // One entry for each port in index order, so the table can be indexed by LV2 port number.
        // A path that skipped this push would shift all later ports.
        table.push_back(entry);
    }
    // Tested apart from the stereo check so that a generator gets the plainer reason.
    if (mainIns == 0) {
        return "it has no audio input: not an effect";
    }
    if (mainIns != 2 || mainOuts != 2) {
        return "not stereo (" + std::to_string(mainIns) + " main audio inputs and " +
               std::to_string(mainOuts) + " outputs; a stereo effect has two of each)";
    }
    brokenInPlace = lilv_plugin_has_feature(plugin, broken.node);
    return "";
}

std::shared_ptr<const Lv2Plugin> Lv2Plugin::open(const std::string& location, const std::string& id,
                                                 std::string& error)
{
    // A folder is keyed by its canonical path, a URI as given. The id is part of the key, so two
    // plug-ins of one bundle are kept as two entries.
    const std::string key = (isFolder(location) ? canonicalPath(location) : location) + "#" + id;
    return SharedLibraries<Lv2Plugin>::acquire(key, error,
                                               [&](std::string& why) { return load(location, id, why); });
}

std::unique_ptr<Lv2Plugin> Lv2Plugin::load(const std::string& location, const std::string& id,
                                           std::string& error)
{
    // Held to the end of the function, because describe and the node queries all work on the
    // shared world.
    const std::lock_guard<std::mutex> hold(lilvLock());
    World& shared = world();
    LilvWorld* w = shared.world;
    const LilvPlugins* all = nullptr;
    std::vector<const LilvPlugin*> candidates;
    const std::string name = location + (id.empty() ? "" : "#" + id);
    if (isFolder(location)) {
        std::string folder = canonicalPath(location);
        // The slash matters twice: lilv's bundle URIs end in one, so the comparison below would
        // fail without it, and the manifest's path is built on it.
        if (folder.back() != '/') {
            folder += '/'; // a bundle URI names a folder
        }
        struct stat manifest {};
        if (stat((folder + "manifest.ttl").c_str(), &manifest) != 0) {
            error = "plug-in " + location + " is a folder without an LV2 manifest (manifest.ttl)";
            return nullptr;
        }
        const Node bundle(lilv_new_file_uri(w, nullptr, folder.c_str()));
        // Collects the world's plug-ins from this bundle. It starts by clearing the list, because
        // it can run twice, before and after the bundle is loaded.
        const auto inBundle = [&] {
            candidates.clear();
            all = lilv_world_get_all_plugins(w);
            LILV_FOREACH(plugins, i, all)
            {
                const LilvPlugin* p = lilv_plugins_get(all, i);
                if (lilv_node_equals(lilv_plugin_get_bundle_uri(p), bundle.node)) {
                    candidates.push_back(p);
                }
            }
        };
        inBundle();
        // The bundle may already be in the world, from an earlier request or a scan of the LV2
        // path; it is loaded only when nothing from it is found.
        if (candidates.empty()) {
            lilv_world_load_bundle(w, bundle.node);
            inBundle();
        }
        if (candidates.empty()) {
            error = "plug-in " + location + " is an LV2 bundle that describes no plug-in";
            return nullptr;
        }
    } else {
        // Scanning the LV2 path reads all its bundles, so it is put off until a plug-in is asked
        // for by URI and done once.
        if (!shared.everything) {
            lilv_world_load_all(w);
            shared.everything = true;
        }
        // Text that is no URI gives a null node, which the lookup skips, and ends in the same "not
        // installed" error.
        const Node uri(lilv_new_uri(w, location.c_str()));
        const LilvPlugin* found =
            uri.node ? lilv_plugins_get_by_uri(lilv_world_get_all_plugins(w), uri.node) : nullptr;
        if (!found) {
            error = "plug-in " + location + " is not an LV2 plug-in installed in the LV2 path";
            return nullptr;
        }
        candidates.push_back(found);
    }
    // The one named, else the first that is a stereo effect; otherwise
    // what the bundle holds and why none of it serves.
    std::unique_ptr<Lv2Plugin> loaded(new Lv2Plugin);
    std::string held;
    for (const LilvPlugin* plugin : candidates) {
        const std::string uri = uriOf(lilv_plugin_get_uri(plugin));
        // With an id, other plug-ins are noted by URI alone and never described.
        if (!id.empty() && uri != id) {
            held += (held.empty() ? "" : "; ") + uri;
            continue;
        }
        // The same object is filled for each candidate in turn. That works because describe clears
        // both tables, sets the latency index afresh, and writes all four audio slots before it
        // can succeed.
        const std::string why = describe(plugin, loaded->portTable, loaded->outputTable, loaded->audio,
                                         loaded->latencyIndex, loaded->brokenInPlace);
        if (why.empty()) {
            // lilv loads the library when it instantiates, where a missing
            // one says only that it failed and a truncated one dies of SIGBUS.
            const LilvNode* libraryUri = lilv_plugin_get_library_uri(plugin);
            const char* libraryText = libraryUri ? lilv_node_as_uri(libraryUri) : nullptr;
            char* file = libraryText ? lilv_file_uri_parse(libraryText, nullptr) : nullptr;
            // Copied into a string first, since lilv's own buffer is released on the next line. An
            // empty result covers both no library URI and one that is not a file.
            const std::string library = file ? file : "";
            lilv_free(file);
            std::string refused;
            // Cheapest test first, and each relies on the one before: there must be a path before
            // it can be read, and a readable file before its contents are judged.
            if (library.empty()) {
                refused = "its library is not a local file";
            } else if (access(library.c_str(), R_OK) != 0) {
                refused = "cannot read its library " + library + ": " + std::strerror(errno);
            } else if (const std::string bad = unloadable(library); !bad.empty()) {
                refused = "its library " + library + ": " + bad;
            }
            if (!refused.empty()) {
                error = "plug-in " + name + " cannot be hosted: " + refused;
                return nullptr;
            }
            loaded->pluginUri = uri;
            // A borrowed pointer: the world owns it and is never freed, so it stays valid for the
            // life of the plug-in.
            loaded->lilvPlugin = plugin;
            return loaded;
        }
        // With a single candidate, or one asked for by id, its own reason is the whole answer.
        // Otherwise the reason joins the list and the search goes on.
        if (candidates.size() == 1 || !id.empty()) {
            error = "plug-in " + name + " cannot be hosted: " + why;
            return nullptr;
        }
        held += (held.empty() ? "" : "; ") + uri + " (" + why + ")";
    }
    // When an id was given, the list holds bare URIs, as a candidate that matched has returned by
    // now. Without one, each URI carries its reason.
    error = id.empty() ? "plug-in " + location + " holds no stereo LV2 effect this host can run: " + held
                       : "plug-in " + location + " holds no LV2 plug-in " + id + "; it holds " + held;
    return nullptr;
}

std::uint32_t Lv2Plugin::audioPort(Role role, int channel) const
{
    // Any role but audioIn reads the output half, so callers pass audioIn or audioOut, with
    // channel 0 or 1: audioOut and 1 give audio[3].
    return audio[(role == Role::audioIn ? 0 : 2) + channel];
}

// The features one instance is made with; they must outlive it.
struct Lv2Instance::Features {
    // The map, unmap and log records need no handle, as they use process-wide state. The schedule
    // record points back at this object, and the feature entries point at its members, so it must
    // not be copied or moved.
    LV2_URID_Map map{nullptr, mapUri};
    LV2_URID_Unmap unmap{nullptr, unmapUri};
    LV2_Log_Log log{nullptr, logPrintf, logVPrintf};
    LV2_Worker_Schedule schedule{this, scheduleWork};
    float sampleRate = 0.0f;
    std::int32_t minBlock = 1;
    std::int32_t maxBlock = 0;
    std::int32_t sequenceSize = 0;
    LV2_URID sequenceType = mapUri(nullptr, LV2_ATOM__Sequence);
    LV2_URID chunkType = mapUri(nullptr, LV2_ATOM__Chunk);
    LV2_Options_Option options[5]{};
    LV2_Feature mapFeature{LV2_URID__map, &map};
    LV2_Feature unmapFeature{LV2_URID__unmap, &unmap};
    LV2_Feature logFeature{LV2_LOG__log, &log};
    LV2_Feature optionsFeature{LV2_OPTIONS__options, options};
    LV2_Feature boundedFeature{LV2_BUF_SIZE__boundedBlockLength, nullptr};
    LV2_Feature scheduleFeature{LV2_WORKER__schedule, &schedule};
    // The null at the end is how LV2 marks the end of the feature list; a new feature goes before
    // it and needs a larger array.
    const LV2_Feature* list[7] = {&mapFeature,     &unmapFeature,    &logFeature, &optionsFeature,
                                  &boundedFeature, &scheduleFeature, nullptr};

    // The worker, run at once on the rendering thread (an offline render
    // has no deadline to keep); its responses are handed back after the
    // block, as the extension asks.
    LV2_Handle handle = nullptr;
    // Null while the plug-in is being instantiated, and afterwards too if it has no worker
    // interface.
    const LV2_Worker_Interface* worker = nullptr;
    std::deque<std::vector<unsigned char>> responses;

    Features(double rate, std::uint32_t maxFrames, std::uint32_t atomBytes)
    {
        // Stored as members because the plug-in is given their addresses, not their values, and
        // may read them as long as the instance lives.
        sampleRate = static_cast<float>(rate);
        maxBlock = static_cast<std::int32_t>(maxFrames);
        sequenceSize = static_cast<std::int32_t>(atomBytes);
        const LV2_URID intType = mapUri(nullptr, LV2_ATOM__Int);
        const auto option = [&](const char* key, LV2_URID type, const void* value) {
            return LV2_Options_Option{LV2_OPTIONS_INSTANCE, 0, mapUri(nullptr, key), 4, type, value};
        };
        options[0] = option(LV2_PARAMETERS__sampleRate, mapUri(nullptr, LV2_ATOM__Float), &sampleRate);
        options[1] = option(LV2_BUF_SIZE__minBlockLength, intType, &minBlock);
        options[2] = option(LV2_BUF_SIZE__maxBlockLength, intType, &maxBlock);
        options[3] = option(LV2_BUF_SIZE__nominalBlockLength, intType, &maxBlock);
        options[4] = option(LV2_BUF_SIZE__sequenceSize, intType, &sequenceSize);
    }
    Features(const Features&) = delete;
    Features& operator=(const Features&) = delete;

    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle self, std::uint32_t size, const void* data)
    {
        auto* features = static_cast<Features*>(self);
        const auto* bytes = static_cast<const unsigned char*>(data);
        // The bytes are copied, as the worker's data need not outlast this call. A null pointer is
        // queued as an empty response, whatever size came with it.
        features->responses.emplace_back(bytes, bytes + (data ? size : 0));
        return LV2_WORKER_SUCCESS;
    }
    static LV2_Worker_Status scheduleWork(LV2_Worker_Schedule_Handle self, std::uint32_t size,
                                          const void* data)
    {
        auto* features = static_cast<Features*>(self);
        // Work asked for during instantiation is refused this way, since the handle and the worker
        // are filled in afterwards.
        if (!features->worker || !features->worker->work || !features->handle) {
            return LV2_WORKER_ERR_UNKNOWN;
        }
        // The work is finished before the plug-in's schedule call returns; just its responses
        // wait, in the queue, for afterRun.
        return features->worker->work(features->handle, respond, features, size, data);
    }
    void afterRun()
    {
        if (!worker) {
            return;
        }
        // A response handler may schedule more work, which adds to the queue while it is being
        // emptied. Testing it anew each time delivers those responses too, and taking each one out
        // before the call keeps its bytes unaffected.
        while (!responses.empty()) {
            const std::vector<unsigned char> response = std::move(responses.front());
            responses.pop_front();
            if (worker->work_response) {
                worker->work_response(handle, static_cast<std::uint32_t>(response.size()), response.data());
            }
        }
        // Called once after all responses, and also when there were none; the function is
        // optional.
        if (worker->end_run) {
            worker->end_run(handle);
        }
    }
};

std::unique_ptr<Lv2Instance> Lv2Instance::create(std::shared_ptr<const Lv2Plugin> plugin, double sampleRate,
                                                 std::uint32_t maxFrames)
{
    // The block length is passed to the plug-in as a signed 32-bit integer, which sets the upper
    // limit.
    if (!plugin || maxFrames == 0 || maxFrames > 0x7FFFFFFFu) {
        return nullptr;
    }
    // The sequence size announced is the largest atom buffer among the ports, at least 8192. Ports
    // of other kinds carry 0 bytes and do not affect it.
    std::uint32_t atomBytes = 8192;
    for (const auto& port : plugin->ports()) {
        atomBytes = std::max(atomBytes, port.bytes);
    }
    // Built before instantiation, since the plug-in receives pointers into it and may keep them.
    auto features = std::make_unique<Features>(sampleRate, maxFrames, atomBytes);
    LilvInstance* made = nullptr;
    {
        const std::lock_guard<std::mutex> hold(lilvLock());
        made = lilv_plugin_instantiate(plugin->plugin(), sampleRate, features->list);
        if (made) {
            // Set as soon as the instance exists, because scheduleWork needs both this and the
            // worker interface.
            features->handle = lilv_instance_get_handle(made);
            try {
                features->worker = static_cast<const LV2_Worker_Interface*>(
                    lilv_instance_get_extension_data(made, LV2_WORKER__interface));
            } catch (...) {
                // Freed directly instead of through end(), which would take the lilv lock already
                // held here and wait for itself.
                unthrown([&] { lilv_instance_free(made); });
                throw;
            }
        }
    }
    if (!made) {
        return nullptr;
    }
    return std::unique_ptr<Lv2Instance>(
        new Lv2Instance(std::move(plugin), std::move(features), made, maxFrames));
}

Lv2Instance::Lv2Instance(std::shared_ptr<const Lv2Plugin> from, std::unique_ptr<Features> made,
                         LilvInstance* instantiated, std::uint32_t maxFrames)
    : plugin(std::move(from)), features(std::move(made)), instance(instantiated), maxBlock(maxFrames),
      scratchL(maxFrames), scratchR(maxFrames), silence(maxFrames), spill(maxFrames)
{
    using Role = Lv2Plugin::Role;
    const auto& ports = plugin->ports();
    // Both vectors get their final size before any address is taken; resizing them later would
    // leave ports pointing at freed memory.
    controls.resize(ports.size());
    atoms.resize(ports.size());
    for (std::uint32_t i = 0; i < ports.size(); ++i) {
        controls[i] = ports[i].initial;
        const auto role = ports[i].role;
        void* buffer = nullptr;
        if (role == Role::controlIn || role == Role::controlOut) {
            buffer = &controls[i];
        } else if (role == Role::extraIn) {
            buffer = silence.data();
        } else if (role == Role::extraOut) {
            buffer = spill.data();
        } else if (role == Role::atomIn || role == Role::atomOut) {
            // Elements of 8 bytes keep the buffer aligned as atoms need.
            atoms[i].assign(ports[i].bytes / 8, 0);
            buffer = atoms[i].data();
        }
        // The buffer is null for optional ports of unknown kind and, for the moment, for the main
        // pair, which is connected before the first run.
        lilv_instance_connect_port(instance, i, buffer);
    }
    // Tells the handler below whether activate returned, so that a plug-in that failed to activate
    // is freed without being deactivated.
    bool activated = false;
    try {
        lilv_instance_activate(instance);
        activated = true;
        // Zero frames: the plug-in reports its latency and touches no audio.
        for (int c = 0; c < 2; ++c) {
            // Both inputs share one buffer and both outputs the other, which is enough for zero
            // frames and keeps input and output apart.
            lilv_instance_connect_port(instance, plugin->audioPort(Role::audioIn, c), scratchL.data());
            lilv_instance_connect_port(instance, plugin->audioPort(Role::audioOut, c), scratchR.data());
        }
        run(0);
    } catch (...) {
        end(instance, activated); // no destructor follows a constructor that throws
        throw;
    }
}

// Whatever the plug-in throws as it ends is dropped: it is gone either way.
void Lv2Instance::end(LilvInstanceImpl* made, bool activated) noexcept
{
    if (activated) {
        // Calls straight into the plug-in, so it is made before the lilv lock is taken; the free
        // below goes through lilv and may unload the library.
        unthrown([&] { lilv_instance_deactivate(made); });
    }
    const std::lock_guard<std::mutex> hold(lilvLock());
    unthrown([&] { lilv_instance_free(made); });
}

Lv2Instance::~Lv2Instance()
{
    // Runs before the members are destroyed, so the features and port buffers the plug-in points
    // at still exist while it shuts down.
    end(instance, true);
}

// Atom inputs hold an empty sequence and outputs their room before each
// run, as the atom extension asks of a host.
void Lv2Instance::run(std::uint32_t frames)
{
    using Role = Lv2Plugin::Role;
    const auto& ports = plugin->ports();
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (ports[i].role != Role::atomIn && ports[i].role != Role::atomOut) {
            continue;
        }
        auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(atoms[i].data());
        const bool input = ports[i].role == Role::atomIn;
        // An empty input sequence is just its 8-byte body. An output states the room after the
        // 8-byte atom header: a port of 8192 bytes offers 8184. Both are written again for each
        // run, since the plug-in replaces the output's header with what it wrote.
        sequence->atom.size = static_cast<std::uint32_t>(input ? sizeof(LV2_Atom_Sequence_Body)
                                                               : ports[i].bytes - sizeof(LV2_Atom));
        sequence->atom.type = input ? features->sequenceType : features->chunkType;
        sequence->body.unit = 0;
        sequence->body.pad = 0;
    }
    lilv_instance_run(instance, frames);
    // Must follow the run, while the controls and atom buffers of this block are still connected.
    features->afterRun();
}

bool Lv2Instance::process(float** inputs, float** outputs, std::uint32_t frames)
{
    // Refused before anything is connected or written: scratch, silence and spill hold maxBlock
    // samples and no more.
    if (frames > maxBlock) {
        return false;
    }
    float* in[] = {inputs[0], inputs[1]};
    // The inputs are copied for such a plug-in whether or not the caller's buffers overlap, so no
    // comparison of pointers is needed.
    if (plugin->inPlaceBroken()) {
        std::copy(inputs[0], inputs[0] + frames, scratchL.data());
        std::copy(inputs[1], inputs[1] + frames, scratchR.data());
        in[0] = scratchL.data();
        in[1] = scratchR.data();
    }
    for (int c = 0; c < 2; ++c) {
        // The pair is connected for each block, as the caller's buffers may change and the
        // constructor left scratch there. Other ports keep their first connection.
        lilv_instance_connect_port(instance, plugin->audioPort(Lv2Plugin::Role::audioIn, c), in[c]);
        lilv_instance_connect_port(instance, plugin->audioPort(Lv2Plugin::Role::audioOut, c), outputs[c]);
    }
    run(frames);
    return true;
}

bool Lv2Instance::controlOutput(std::uint32_t port, float& value) const
{
    // controls has one element for each port, so its size also guards the lookup of the role.
    if (port >= controls.size() || plugin->ports()[port].role != Lv2Plugin::Role::controlOut) {
        return false;
    }
    value = controls[port];
    return true;
}

std::int32_t Lv2Instance::latency() const
{
    const std::int64_t port = plugin->latencyPort();
    if (port < 0 || static_cast<std::size_t>(port) >= controls.size()) {
        return 0;
    }
    const float reported = controls[static_cast<std::size_t>(port)];
    // The limit is the largest float below 2 to the power 31, so a value under it always fits the
    // cast. 256.7 gives 256; negative, infinite and undefined values give 0.
    return std::isfinite(reported) && reported >= 0.0f && reported < 2147483520.0f
               ? static_cast<std::int32_t>(reported)
               : 0;
}

} // namespace brinkwall::host
