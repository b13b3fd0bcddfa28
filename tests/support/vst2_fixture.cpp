/*
 * Opens the VST 2.4 library on first use and makes instances whose host callback logs into one
 * process-wide recorder. An effect calls back through a plain function pointer, so the static
 * callback reaches that recorder through instance(), and one mutex guards both the log and the
 * version answer. Since the instances share the log, a test that wants only its own calls clears
 * it first.
 */
#include "support/vst2_fixture.h"

#include "formats/formats.h"
#include "interfaces/vst2_host_opcodes.h"

#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace brinkwall::test {

HostRecorder& HostRecorder::instance()
{
    static HostRecorder recorder;
    return recorder;
}

VstIntPtr VSTCALLBACK HostRecorder::callback(AEffect* effect, VstInt32 opcode, VstInt32 index,
                                             VstIntPtr value, void* /*ptr*/, float /*opt*/)
{
    HostRecorder& self = instance();
    std::lock_guard<std::mutex> lock(self.mutex);
    self.recorded.push_back({effect, opcode, index, value});
    return opcode == audioMasterVersion ? self.versionAnswer : 0;
}

std::vector<HostCall> HostRecorder::calls()
{
    // Copied under the lock, so the caller can walk the list while other threads still append to
    // it.
    std::lock_guard<std::mutex> lock(mutex);
    return recorded;
}

void HostRecorder::clear()
{
    std::lock_guard<std::mutex> lock(mutex);
    recorded.clear();
}

void HostRecorder::setVersionAnswer(VstIntPtr answer)
{
    std::lock_guard<std::mutex> lock(mutex);
    versionAnswer = answer;
}

host::PluginLibrary& vst2Library()
{
    // If the initializer throws, the static stays unset and the next call tries to open the
    // library again.
    static std::unique_ptr<host::PluginLibrary> library = [] {
        const char* override = std::getenv("BRINKWALL_VST2_LIBRARY");
        std::string error;
        const std::string built = host::executableDirectory() + formats::row(formats::Format::vst2).location;
        auto loaded = host::PluginLibrary::open(override ? override : built, error);
        if (!loaded) {
            throw std::runtime_error(error);
        }
        return loaded;
    }();
    return *library;
}

std::unique_ptr<host::Vst2Instance> makeEffect(const char* entryName)
{
    return host::Vst2Instance::create(host::vst2Entry(vst2Library(), entryName), HostRecorder::callback);
}

std::unique_ptr<host::Vst2Instance> makeFreshEffect()
{
    std::unique_ptr<host::Vst2Instance> effect;
    std::thread([&] { effect = makeEffect(); }).join();
    return effect;
}

} // namespace brinkwall::test
