#pragma once

// Base effect class of the interface layer: owns the host-facing record,
// routes every request from it to a virtual operation, and answers what an
// effect does not handle the way a plain VST 2.4 effect does.

#include "interfaces/vst2_aeffect.h"

#include <atomic>
#include <cstdint>

class AudioEffect {
  public:
    AudioEffect(audioMasterCallback master, VstInt32 programs, VstInt32 params);
    virtual ~AudioEffect();

    AudioEffect(const AudioEffect&) = delete;
    AudioEffect& operator=(const AudioEffect&) = delete;

    AEffect* getAeffect() { return &cEffect; }

    // Set-up, called by the effect's constructor.
    void setNumInputs(VstInt32 inputs) { cEffect.numInputs = inputs; }
    void setNumOutputs(VstInt32 outputs) { cEffect.numOutputs = outputs; }
    void setUniqueID(VstInt32 id) { cEffect.uniqueID = id; }
    void setInitialDelay(VstInt32 delay) { cEffect.initialDelay = delay; }
    void canProcessReplacing(bool state = true) { setFlag(effFlagsCanReplacing, state); }
    void canDoubleReplacing(bool state = true) { setFlag(effFlagsCanDoubleReplacing, state); }
    void programsAreChunks(bool state = true) { setFlag(effFlagsProgramChunks, state); }

    // The rate is written by whichever thread the host sends requests on and
    // read by the audio thread: a relaxed lock-free atomic, never a lock.
    float getSampleRate() const { return sampleRate.load(std::memory_order_relaxed); }
    virtual void setSampleRate(float rate) { sampleRate.store(rate, std::memory_order_relaxed); }
    VstIntPtr getBlockSize() const { return blockSize.load(std::memory_order_relaxed); }
    virtual void setBlockSize(VstInt32 size) { blockSize.store(size, std::memory_order_relaxed); }

    virtual VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);

    virtual void open() {}
    virtual void close() {}
    virtual void suspend() {}
    virtual void resume() {}

    virtual void processReplacing(float** /*inputs*/, float** /*outputs*/, VstInt32 /*sampleFrames*/) {}
    virtual void processDoubleReplacing(double** /*inputs*/, double** /*outputs*/, VstInt32 /*sampleFrames*/)
    {
    }

    virtual void setParameter(VstInt32 /*index*/, float /*value*/) {}
    virtual float getParameter(VstInt32 /*index*/) { return 0.0f; }

    virtual void setProgram(VstInt32 program);
    virtual VstInt32 getProgram() { return curProgram; }
    virtual void setProgramName(char* /*name*/) {}
    virtual void getProgramName(char* /*name*/) {}
    virtual void getParameterLabel(VstInt32 /*index*/, char* /*label*/) {}
    virtual void getParameterDisplay(VstInt32 /*index*/, char* /*text*/) {}
    virtual void getParameterName(VstInt32 /*index*/, char* /*text*/) {}

    virtual VstInt32 getChunk(void** /*data*/, bool /*isPreset*/) { return 0; }
    virtual VstInt32 setChunk(void* /*data*/, VstInt32 /*byteSize*/, bool /*isPreset*/) { return 0; }

  protected:
    audioMasterCallback audioMaster;
    AEffect cEffect;
    VstInt32 numPrograms;
    VstInt32 numParams;
    VstInt32 curProgram = 0;

  private:
    void setFlag(VstInt32 flag, bool state)
    {
        cEffect.flags = state ? (cEffect.flags | flag) : (cEffect.flags & ~flag);
    }

    std::atomic<float> sampleRate{44100.0f};
    std::atomic<VstInt32> blockSize{1024};
    static_assert(std::atomic<float>::is_always_lock_free, "the sample rate must be lock-free");
};

// Host values arrive pointer-wide; operations take 32 bits.
inline VstInt32 clampToInt32(VstIntPtr value)
{
    if (value > VstIntPtr{INT32_MAX}) {
        return INT32_MAX;
    }
    return value < VstIntPtr{INT32_MIN} ? INT32_MIN : static_cast<VstInt32>(value);
}

// Supplied by the effect: makes one instance, or returns null when it cannot.
AudioEffect* createEffectInstance(audioMasterCallback audioMaster);
