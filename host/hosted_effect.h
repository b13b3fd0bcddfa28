#pragma once

// One effect instance driven the way a host drives it: only through the
// exported entry and the record.

#include "host/plugin_library.h"

#include <memory>
#include <string>

namespace brinkwall::host {

class HostedEffect {
  public:
    // Calls the entry with `callback`; null when the entry returns no record
    // or one without the VST magic.
    static std::unique_ptr<HostedEffect> create(PluginEntry entry, audioMasterCallback callback);

    ~HostedEffect(); // sends effClose unless close() already did

    HostedEffect(const HostedEffect&) = delete;
    HostedEffect& operator=(const HostedEffect&) = delete;

    AEffect* record() const { return effect; }

    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.0f) const;
    void processReplacing(float** inputs, float** outputs, VstInt32 frames) const;
    void processDoubleReplacing(double** inputs, double** outputs, VstInt32 frames) const;
    // The callback for the sample type, for code written once over both.
    void process(float** inputs, float** outputs, VstInt32 frames) const
    {
        processReplacing(inputs, outputs, frames);
    }
    void process(double** inputs, double** outputs, VstInt32 frames) const
    {
        processDoubleReplacing(inputs, outputs, frames);
    }

    // The usual start: open, rate, block size, switch on, start processing.
    void start(float sampleRate, VstInt32 blockSize) const;
    // The usual end: stop processing, switch off.
    void stop() const;

    std::string effectName() const;

    VstIntPtr close(); // effClose; the record is gone afterwards

  private:
    explicit HostedEffect(AEffect* record) : effect(record) {}

    AEffect* effect;
};

// A host callback answering as a plain 2.4 host: version 2400, nothing else.
VstIntPtr VSTCALLBACK plainHostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                        void* ptr, float opt);

} // namespace brinkwall::host
