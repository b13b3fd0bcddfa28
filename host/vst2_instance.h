#pragma once

// A VST 2.4 effect hosted the way a VST 2.4 host drives it: the library
// through its exported entry, the instance through the record only.

#include "host/plugin_library.h"
#include "interfaces/vst2_aeffect.h"

#include <memory>
#include <string>

namespace brinkwall::host {

using Vst2Entry = AEffect*(VSTCALLBACK*)(audioMasterCallback audioMaster);

// The entry under `name`, or null when the library has no such export.
Vst2Entry vst2Entry(const PluginLibrary& library, const char* name);
// The entry a host would use: VSTPluginMain, else main.
Vst2Entry vst2Entry(const PluginLibrary& library);

class Vst2Instance {
  public:
    // Calls the entry with `callback`; null when the entry returns no record
    // or one without the VST magic.
    static std::unique_ptr<Vst2Instance> create(Vst2Entry entry, audioMasterCallback callback);

    ~Vst2Instance(); // sends effClose unless close() already did

    Vst2Instance(const Vst2Instance&) = delete;
    Vst2Instance& operator=(const Vst2Instance&) = delete;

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
    // A string answer (effGetEffectName, effGetVendorString), bounded.
    std::string text(VstInt32 opcode) const;

    VstIntPtr close(); // effClose; the record is gone afterwards

  private:
    explicit Vst2Instance(AEffect* record) : effect(record) {}

    AEffect* effect;
};

// A host callback answering as a plain 2.4 host: version 2400, nothing else.
VstIntPtr VSTCALLBACK plainHostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                        void* ptr, float opt);

} // namespace brinkwall::host
