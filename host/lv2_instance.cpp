#include "host/lv2_instance.h"

#include "host/plugin_library.h"
#include "host/shared_library.h"

#include <lilv/lilv.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace brinkwall::host {

namespace {

constexpr char connectionOptional[] = "http://lv2plug.in/ns/lv2core#connectionOptional";
constexpr char inPlaceBrokenUri[] = "http://lv2plug.in/ns/lv2core#inPlaceBroken";

// A node that frees itself.
struct Node {
    LilvNode* node;
    explicit Node(LilvNode* n) : node(n) {}
    ~Node() { lilv_node_free(node); }
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
};

} // namespace

std::shared_ptr<const Lv2Plugin> Lv2Plugin::open(const std::string& location, std::string& error)
{
    const std::string key = isFolder(location) ? canonicalPath(location) : location;
    return SharedLibraries<Lv2Plugin>::acquire(key, error,
                                               [&](std::string& why) { return load(location, why); });
}

std::unique_ptr<Lv2Plugin> Lv2Plugin::load(const std::string& location, std::string& error)
{
    std::unique_ptr<Lv2Plugin> loaded(new Lv2Plugin);
    loaded->world = lilv_world_new();
    LilvWorld* world = loaded->world;
    const LilvPlugin* plugin = nullptr;
    if (isFolder(location)) {
        std::string folder = canonicalPath(location);
        if (folder.back() != '/') {
            folder += '/'; // a bundle URI names a folder
        }
        struct stat manifest {};
        if (stat((folder + "manifest.ttl").c_str(), &manifest) != 0) {
            error = "plug-in " + location + " is a folder without an LV2 manifest (manifest.ttl)";
            return nullptr;
        }
        const Node bundle(lilv_new_file_uri(world, nullptr, folder.c_str()));
        lilv_world_load_bundle(world, bundle.node);
        const LilvPlugins* all = lilv_world_get_all_plugins(world);
        LilvIter* first = lilv_plugins_begin(all);
        plugin = lilv_plugins_is_end(all, first) ? nullptr : lilv_plugins_get(all, first);
        if (!plugin) {
            error = "plug-in " + location + " is an LV2 bundle that describes no plug-in";
            return nullptr;
        }
    } else {
        lilv_world_load_all(world);
        const Node uri(lilv_new_uri(world, location.c_str()));
        plugin = uri.node ? lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri.node) : nullptr;
        if (!plugin) {
            error = "plug-in " + location + " is not an LV2 plug-in installed in the LV2 path";
            return nullptr;
        }
    }
    const std::string name = location;
    if (!lilv_plugin_verify(plugin)) {
        error = "plug-in " + name + " has an LV2 description that does not hold together";
        return nullptr;
    }
    LilvNodes* required = lilv_plugin_get_required_features(plugin);
    if (required && lilv_nodes_size(required) > 0) {
        const std::string feature = lilv_node_as_uri(lilv_nodes_get_first(required));
        lilv_nodes_free(required);
        error =
            "plug-in " + name + " requires the LV2 feature " + feature + ", which this host does not offer";
        return nullptr;
    }
    lilv_nodes_free(required);

    const Node audioClass(lilv_new_uri(world, LILV_URI_AUDIO_PORT));
    const Node controlClass(lilv_new_uri(world, LILV_URI_CONTROL_PORT));
    const Node inputClass(lilv_new_uri(world, LILV_URI_INPUT_PORT));
    const Node optional(lilv_new_uri(world, connectionOptional));
    const Node brokenInPlace(lilv_new_uri(world, inPlaceBrokenUri));
    const std::uint32_t count = lilv_plugin_get_num_ports(plugin);
    std::vector<float> defaults(count, NAN), minimums(count, NAN);
    lilv_plugin_get_port_ranges_float(plugin, minimums.data(), nullptr, defaults.data());
    int audioIns = 0, audioOuts = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        const bool input = lilv_port_is_a(plugin, port, inputClass.node);
        Port entry{Role::unconnected, 0.0f};
        if (lilv_port_is_a(plugin, port, audioClass.node)) {
            int& seen = input ? audioIns : audioOuts;
            if (seen < 2) {
                loaded->audio[(input ? 0 : 2) + seen] = i;
            }
            ++seen;
            entry.role = input ? Role::audioIn : Role::audioOut;
        } else if (lilv_port_is_a(plugin, port, controlClass.node)) {
            entry.role = input ? Role::controlIn : Role::controlOut;
            entry.initial = !std::isnan(defaults[i])   ? defaults[i]
                            : !std::isnan(minimums[i]) ? minimums[i]
                                                       : 0.0f;
        } else if (!lilv_port_has_property(plugin, port, optional.node)) {
            error = "plug-in " + name + " has a port of a kind this host does not drive (" +
                    lilv_node_as_string(lilv_port_get_symbol(plugin, port)) + ")";
            return nullptr;
        }
        loaded->portTable.push_back(entry);
    }
    if (audioIns != 2 || audioOuts != 2) {
        error = "plug-in " + name + " is not a stereo LV2 effect (two audio inputs and two audio outputs)";
        return nullptr;
    }
    if (lilv_plugin_has_latency(plugin)) {
        loaded->latencyIndex = lilv_plugin_get_latency_port_index(plugin);
    }
    loaded->brokenInPlace = lilv_plugin_has_feature(plugin, brokenInPlace.node);
    loaded->pluginUri = lilv_node_as_uri(lilv_plugin_get_uri(plugin));
    loaded->lilvPlugin = plugin;
    return loaded;
}

Lv2Plugin::~Lv2Plugin()
{
    lilv_world_free(world);
}

std::uint32_t Lv2Plugin::audioPort(Role role, int channel) const
{
    return audio[(role == Role::audioIn ? 0 : 2) + channel];
}

std::unique_ptr<Lv2Instance> Lv2Instance::create(std::shared_ptr<const Lv2Plugin> plugin, double sampleRate,
                                                 std::uint32_t maxFrames)
{
    if (!plugin || maxFrames == 0) {
        return nullptr;
    }
    static const LV2_Feature* const noFeatures[] = {nullptr};
    LilvInstance* made = nullptr;
    {
        // lilv's world and the library's instantiate are not for two threads.
        std::lock_guard<std::mutex> hold(SharedLibraries<Lv2Plugin>::mainThreadLock());
        made = lilv_plugin_instantiate(plugin->plugin(), sampleRate, noFeatures);
    }
    if (!made) {
        return nullptr;
    }
    return std::unique_ptr<Lv2Instance>(new Lv2Instance(std::move(plugin), made, maxFrames));
}

Lv2Instance::Lv2Instance(std::shared_ptr<const Lv2Plugin> from, LilvInstance* made, std::uint32_t maxFrames)
    : plugin(std::move(from)), instance(made), maxBlock(maxFrames), scratchL(maxFrames), scratchR(maxFrames)
{
    const auto& ports = plugin->ports();
    controls.resize(ports.size());
    for (std::uint32_t i = 0; i < ports.size(); ++i) {
        controls[i] = ports[i].initial;
        const auto role = ports[i].role;
        const bool control = role == Lv2Plugin::Role::controlIn || role == Lv2Plugin::Role::controlOut;
        lilv_instance_connect_port(instance, i, control ? &controls[i] : nullptr);
    }
    lilv_instance_activate(instance);
    // Zero frames: the plug-in reports its latency and touches no audio.
    for (int c = 0; c < 2; ++c) {
        lilv_instance_connect_port(instance, plugin->audioPort(Lv2Plugin::Role::audioIn, c), scratchL.data());
        lilv_instance_connect_port(instance, plugin->audioPort(Lv2Plugin::Role::audioOut, c),
                                   scratchR.data());
    }
    lilv_instance_run(instance, 0);
}

Lv2Instance::~Lv2Instance()
{
    lilv_instance_deactivate(instance);
    std::lock_guard<std::mutex> hold(SharedLibraries<Lv2Plugin>::mainThreadLock());
    lilv_instance_free(instance);
}

bool Lv2Instance::process(float** inputs, float** outputs, std::uint32_t frames)
{
    if (frames > maxBlock) {
        return false;
    }
    float* in[] = {inputs[0], inputs[1]};
    if (plugin->inPlaceBroken()) {
        std::copy(inputs[0], inputs[0] + frames, scratchL.data());
        std::copy(inputs[1], inputs[1] + frames, scratchR.data());
        in[0] = scratchL.data();
        in[1] = scratchR.data();
    }
    for (int c = 0; c < 2; ++c) {
        lilv_instance_connect_port(instance, plugin->audioPort(Lv2Plugin::Role::audioIn, c), in[c]);
        lilv_instance_connect_port(instance, plugin->audioPort(Lv2Plugin::Role::audioOut, c), outputs[c]);
    }
    lilv_instance_run(instance, frames);
    return true;
}

std::int64_t Lv2Plugin::portWithSymbol(const char* symbol) const
{
    std::lock_guard<std::mutex> hold(SharedLibraries<Lv2Plugin>::mainThreadLock());
    const Node name(lilv_new_string(world, symbol));
    const LilvPort* port = lilv_plugin_get_port_by_symbol(lilvPlugin, name.node);
    return port ? static_cast<std::int64_t>(lilv_port_get_index(lilvPlugin, port)) : -1;
}

bool Lv2Instance::controlOutput(const char* symbol, float& value) const
{
    const std::int64_t port = plugin->portWithSymbol(symbol);
    if (port < 0 || static_cast<std::size_t>(port) >= controls.size() ||
        plugin->ports()[static_cast<std::size_t>(port)].role != Lv2Plugin::Role::controlOut) {
        return false;
    }
    value = controls[static_cast<std::size_t>(port)];
    return true;
}

std::int32_t Lv2Instance::latency() const
{
    const std::int64_t port = plugin->latencyPort();
    if (port < 0 || static_cast<std::size_t>(port) >= controls.size()) {
        return 0;
    }
    const float reported = controls[static_cast<std::size_t>(port)];
    return std::isfinite(reported) && reported >= 0.0f && reported < 2147483520.0f
               ? static_cast<std::int32_t>(reported)
               : 0;
}

} // namespace brinkwall::host
