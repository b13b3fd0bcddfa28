#pragma once

// A CLAP plug-in hosted the way a CLAP host drives it: the library through
// its exported clap_entry, instances through the records only.

#include "host/parameter_values.h"
#include "host/plugin_library.h"
#include "host/shared_library.h"
#include "interfaces/clap.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace brinkwall::host {

class ClapLibrary {
  public:
    // The file loaded, its clap_entry found and initialised, once per process
    // however many open it; null and a reason in `error` on failure.
    static std::shared_ptr<const ClapLibrary> open(const std::string& path, std::string& error);
    ~ClapLibrary(); // deinit, then unload (after the last holder is gone)

    ClapLibrary(const ClapLibrary&) = delete;
    ClapLibrary& operator=(const ClapLibrary&) = delete;

    const clap_plugin_entry& entry() const { return *clapEntry; }
    const clap_plugin_factory* factory() const { return pluginFactory; }

  private:
    static std::unique_ptr<ClapLibrary> load(const std::string& path, std::string& error);
    ClapLibrary(std::unique_ptr<PluginLibrary> loaded, const clap_plugin_entry* e,
                const clap_plugin_factory* f)
        : library(std::move(loaded)), clapEntry(e), pluginFactory(f)
    {
    }

    std::unique_ptr<PluginLibrary> library;
    const clap_plugin_entry* clapEntry;
    const clap_plugin_factory* pluginFactory;
};

class ClapInstance {
  public:
    // create_plugin and init, with a host record of its own that offers
    // what hosts offer (log, thread-check, latency, params, state,
    // audio-ports) and serves restart and callback requests between blocks;
    // null if either fails. The instance holds the library until it is
    // destroyed.
    static std::unique_ptr<ClapInstance> create(std::shared_ptr<const ClapLibrary> library,
                                                const char* pluginId);
    ~ClapInstance(); // stops, deactivates and destroys as a host must

    ClapInstance(const ClapInstance&) = delete;
    ClapInstance& operator=(const ClapInstance&) = delete;

    const clap_plugin* plugin() const { return record; }
    template <typename Extension> const Extension* extension(const char* id) const
    {
        return static_cast<const Extension*>(record->get_extension(record, id));
    }

    // The channels of every audio port, the main one among them, for the
    // buses a plug-in has beyond its main stereo pair (side chains): they
    // read silence and write into scratch. Set before activate.
    void usePorts(std::vector<std::uint32_t> inputs, std::vector<std::uint32_t> outputs, std::uint32_t mainIn,
                  std::uint32_t mainOut);

    bool activate(double sampleRate, std::uint32_t minFrames, std::uint32_t maxFrames);
    void deactivate();
    bool startProcessing();
    void stopProcessing();
    void reset() { record->reset(record); }

    // One block of stereo audio in either sample size, out of place or in place.
    std::int32_t process(float** inputs, float** outputs, std::uint32_t frames);
    std::int32_t process(double** inputs, double** outputs, std::uint32_t frames);

    // The value the plug-in last reported for a parameter through its
    // output events, or false; and how many events it sent that were not a
    // well-formed parameter value inside their block (none is right).
    bool reportedValue(clap_id id, double& value) const { return reported.get(id, value); }
    std::uint32_t malformedEvents() const { return malformed; }

    // The state as bytes, or false; and a state handed back.
    bool saveState(std::vector<unsigned char>& bytes) const;
    bool loadState(const std::vector<unsigned char>& bytes, std::size_t chunk = 1 << 20) const;

    // What the plug-in asked of its host, counted (for tests).
    std::uint32_t callbacksServed() const { return callbacks; }
    std::uint32_t restartsServed() const { return restarts; }

  private:
    explicit ClapInstance(std::shared_ptr<const ClapLibrary> from);
    template <typename Sample>
    std::int32_t processBlock(Sample** inputs, Sample** outputs, std::uint32_t frames);
    static bool CLAP_ABI take(const clap_output_events* list, const clap_event_header* event);
    // Restart and callback requests, served where the main thread may act.
    void serveRequests();
    void deactivateHeld(); // under the main-thread lock

    friend struct ClapHostCalls;
    std::shared_ptr<const ClapLibrary> library;
    clap_host hostRecord;
    const clap_plugin* record = nullptr;
    bool active = false;
    bool processing = false;
    bool firstBlock = false; // the first since processing started
    std::vector<double> firstInput;
    double rate = 0.0;
    std::uint32_t minBlock = 0, maxBlock = 0;
    std::atomic<bool> restartAsked{false}, callbackAsked{false}, flushAsked{false};
    std::uint32_t callbacks = 0, restarts = 0;
    std::vector<std::uint32_t> inputPorts{2}, outputPorts{2};
    std::uint32_t mainInput = 0, mainOutput = 0;
    std::vector<double> silence, spill;
    std::vector<void*> extraInputs, extraOutputs;
    std::vector<clap_audio_buffer> inputBuffers, outputBuffers;
    std::int64_t steadyTime = 0;
    clap_output_events outputEvents;
    ParameterValues reported;
    std::uint32_t blockFrames = 0;
    std::uint32_t malformed = 0;
};

// The host record our instances are made with: a plain host that offers no
// extension and ignores requests.
const clap_host* plainClapHost();

} // namespace brinkwall::host
