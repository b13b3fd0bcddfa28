/*
 * Connects the VST 2 host calls to the stereo processor. createEffectInstance builds the object,
 * and its constructor seeds the instance before declaring channels, ID and processing modes. Float
 * and double blocks then run through that same instance, so they share its state. Parameter calls
 * and chunks change nothing; only the program name can be set.
 */
#include "vst2/brinkwall_vst2.h"

#include "engine/audio_path.h"
#include "identity/identity.h"
#include "product/bounded_copy.h"
#include "product/host_block.h"

#include <cstring>
#include <new>
#include <string_view>

using brinkwall::boundedCopy;
namespace product = brinkwall::product;

AudioEffect* createEffectInstance(audioMasterCallback audioMaster)
{
    // No exception may reach the host: out of memory simply means no effect.
    try {
        // The constructor allocates as well, for the capability set; if that throws, the language
        // destroys the finished members and frees the object before the handler runs.
        return new Brinkwall(audioMaster);
    } catch (...) {
        return nullptr;
    }
}

Brinkwall::Brinkwall(audioMasterCallback master) : AudioEffectX(master, 0, 0)
{
    instance.seed();

    // canDo compares these byte for byte, so spelling and case matter. No MIDI entry is listed, so
    // resume never asks the host for MIDI.
    capabilitySet.insert("plugAsChannelInsert");
    capabilitySet.insert("plugAsSend");
    capabilitySet.insert("x2in2out");

    setNumInputs(2);
    setNumOutputs(2);
    // Hosts find the plug-in again by this ID when a session is reopened, so it must not change.
    setUniqueID(
        fourCharacters(product::vst2Id[0], product::vst2Id[1], product::vst2Id[2], product::vst2Id[3]));
    canProcessReplacing(true);
    canDoubleReplacing(true);
    programsAreChunks(true);

    boundedCopy(programTitle, "Default", kVstMaxProgNameLen);
}

Brinkwall::~Brinkwall() = default;

BRINKWALL_AUDIO_PATH void Brinkwall::processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames)
{
    // The rate is read for each block, so a change takes effect with the next one.
    brinkwall::processBlock(instance, getSampleRate(), inputs, outputs, sampleFrames);
}

BRINKWALL_AUDIO_PATH void Brinkwall::processDoubleReplacing(double** inputs, double** outputs,
                                                            VstInt32 sampleFrames)
{
    brinkwall::processBlock(instance, getSampleRate(), inputs, outputs, sampleFrames);
}

void Brinkwall::setParameter(VstInt32 /*index*/, float /*value*/) {}

float Brinkwall::getParameter(VstInt32 /*index*/)
{
    return 0.0f;
}

void Brinkwall::setProgramName(char* name)
{
    boundedCopy(programTitle, name, kVstMaxProgNameLen);
}

void Brinkwall::getProgramName(char* name)
{
    boundedCopy(name, programTitle, kVstMaxProgNameLen);
}

// No parameters, so nothing to name: the host's buffer keeps what it held.
void Brinkwall::getParameterLabel(VstInt32 /*index*/, char* /*label*/) {}
void Brinkwall::getParameterDisplay(VstInt32 /*index*/, char* /*text*/) {}
void Brinkwall::getParameterName(VstInt32 /*index*/, char* /*text*/) {}

VstInt32 Brinkwall::getChunk(void** data, bool /*isPreset*/)
{
    *data = emptyChunk;
    // A size of zero goes with the pointer, which stays owned by this object and is not the host's
    // to free.
    return 0;
}

VstInt32 Brinkwall::setChunk(void* /*data*/, VstInt32 /*byteSize*/, bool /*isPreset*/)
{
    return 0;
}

bool Brinkwall::getEffectName(char* name)
{
    boundedCopy(name, product::name, kVstMaxEffectNameLen);
    return true;
}

bool Brinkwall::getVendorString(char* text)
{
    boundedCopy(text, product::vendor, kVstMaxVendorStrLen);
    return true;
}

bool Brinkwall::getProductString(char* text)
{
    boundedCopy(text, product::vendorAndName, kVstMaxProductStrLen);
    return true;
}

VstInt32 Brinkwall::getVendorVersion()
{
    // Version 1.2.3 gives 1000 + 200 + 3 = 1203. Minor must stay below 10 and patch below 100, or
    // versions collide: 1.10.0 and 2.0.0 both give 2000.
    return BRINKWALL_VERSION_MAJOR * 1000 + BRINKWALL_VERSION_MINOR * 100 + BRINKWALL_VERSION_PATCH;
}

// Needs a non-null text, which the dispatcher checks before calling.
VstInt32 Brinkwall::canDo(char* text)
{
    // Exact match only: the first entry not below the query must equal it.
    const std::string_view query(text);
    // For "plug" this finds "plugAsChannelInsert"; the query sorts before it, so the answer is -1.
    const auto entry = capabilitySet.lower_bound(query);
    if (entry == capabilitySet.end() || query < std::string_view(*entry)) {
        return -1;
    }
    return 1;
}

VstInt32 Brinkwall::getPlugCategory()
{
    return kPlugCategEffect;
}
