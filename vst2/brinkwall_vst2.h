#pragma once

#include "interfaces/vst2_limits.h"
#include "product/stereo_instance.h"
#include "vst2/audio_effect_x.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>

// The effect: a stereo clipper with one frame of look-ahead, no parameters,
// one program name and an empty saved state.
class Brinkwall : public AudioEffectX {
  public:
    explicit Brinkwall(audioMasterCallback master);
    ~Brinkwall() override;

    void processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) override;
    void processDoubleReplacing(double** inputs, double** outputs, VstInt32 sampleFrames) override;

    void setParameter(VstInt32 index, float value) override;
    float getParameter(VstInt32 index) override;
    void setProgramName(char* name) override;
    void getProgramName(char* name) override;
    void getParameterLabel(VstInt32 index, char* label) override;
    void getParameterDisplay(VstInt32 index, char* text) override;
    void getParameterName(VstInt32 index, char* text) override;
    VstInt32 getChunk(void** data, bool isPreset) override;
    VstInt32 setChunk(void* data, VstInt32 byteSize, bool isPreset) override;
    bool getEffectName(char* name) override;
    bool getVendorString(char* text) override;
    bool getProductString(char* text) override;
    VstInt32 getVendorVersion() override;
    VstInt32 canDo(char* text) override;
    VstInt32 getPlugCategory() override;

  private:
    // Position 24 holds a zero from construction on and no copy writes
    // anything else there, so a reader on another thread always finds the end.
    char programTitle[kVstMaxProgNameLen + 1] = {};
    // Transparent comparison: canDo looks up the host's string without
    // allocating. std::string orders bytes as unsigned values.
    std::set<std::string, std::less<>> capabilitySet;
    // Never told to forget the past: switching the effect off and on, a new
    // rate or a restored session leave its state as it was.
    brinkwall::StereoInstance instance;
    // The saved state is empty; handing out one owned block instead of a new
    // allocation per request means saving a session never leaks.
    std::uint32_t emptyChunk[1] = {0};
};
