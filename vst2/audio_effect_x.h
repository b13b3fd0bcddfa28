#pragma once

// The 2.x base: identity, capability and processing requests, each with the
// answer of a plain effect until the effect overrides it.

#include "vst2/audio_effect.h"

class AudioEffectX : public AudioEffect {
  public:
    AudioEffectX(audioMasterCallback master, VstInt32 programs, VstInt32 params)
        : AudioEffect(master, programs, params)
    {
    }

    VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) override;

    // Asks the effect itself whether it takes MIDI and only then asks the host.
    void resume() override;

    virtual bool getEffectName(char* /*name*/) { return false; }
    virtual bool getVendorString(char* /*text*/) { return false; }
    virtual bool getProductString(char* /*text*/) { return false; }
    virtual VstInt32 getVendorVersion() { return 0; }
    virtual VstInt32 canDo(char* /*text*/) { return 0; }
    virtual VstInt32 getPlugCategory();
    virtual VstInt32 getVstVersion() { return kVstVersion; }
    virtual bool setBypass(bool /*onOff*/) { return false; }
    virtual VstInt32 getGetTailSize() { return 0; }
    virtual VstInt32 startProcess() { return 0; }
    virtual VstInt32 stopProcess() { return 0; }
    virtual bool setProcessPrecision(VstInt32 /*precision*/) { return false; }
};
