#pragma once

// Loads the built VST 2.4 library once and hosts instances of it through
// its exported entry, with a host callback that records every call.

#include "host/plugin_library.h"
#include "host/vst2_instance.h"
#include "support/engine_reference.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace brinkwall::test {

struct HostCall {
    AEffect* effect;
    VstInt32 opcode;
    VstInt32 index;
    VstIntPtr value;
};

// What the recording host was asked, and what it answers to audioMasterVersion.
class HostRecorder {
  public:
    static HostRecorder& instance();

    static VstIntPtr VSTCALLBACK callback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                          void* ptr, float opt);

    std::vector<HostCall> calls();
    void clear();
    void setVersionAnswer(VstIntPtr answer);

  private:
    std::mutex mutex;
    std::vector<HostCall> recorded;
    VstIntPtr versionAnswer = 2400;
};

host::PluginLibrary& vst2Library();

// A new instance through VSTPluginMain (or `entryName`) with the recording host.
std::unique_ptr<host::Vst2Instance> makeEffect(const char* entryName = "VSTPluginMain");

// A new instance made on a thread that never drew a seed, so it starts from
// the first seeds of the per-thread generator.
std::unique_ptr<host::Vst2Instance> makeFreshEffect();

} // namespace brinkwall::test
