/*
 * Answers host requests by opcode, largely through virtual methods, so an effect changes an answer
 * by overriding the method and leaves the dispatcher alone. Opcodes without a case here go on to
 * AudioEffect::dispatcher with their arguments unchanged.
 */
#include "vst2/audio_effect_x.h"

#include "interfaces/vst2_effect_opcodes.h"
#include "interfaces/vst2_host_opcodes.h"
#include "interfaces/vst2_limits.h"

VstIntPtr AudioEffectX::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    char* text = static_cast<char*>(ptr);
    switch (opcode) {
    case effIdentify:
        return kEffectIdentity;
    case effGetPlugCategory:
        return getPlugCategory();
    case effGetEffectName:
        // The pointer is tested first, so a null buffer yields 0 and the override never sees it.
        return text && getEffectName(text) ? 1 : 0;
    case effGetVendorString:
        return text && getVendorString(text) ? 1 : 0;
    case effGetProductString:
        return text && getProductString(text) ? 1 : 0;
    case effGetVendorVersion:
        return getVendorVersion();
    case effCanDo:
        return text ? canDo(text) : -1;
    case effGetTailSize:
        return getGetTailSize();
    case effGetVstVersion:
        return getVstVersion();
    case effGetCurrentMidiProgram:
        return -1;
    case effSetBypass:
        return setBypass(value != 0) ? 1 : 0;
    case effStartProcess:
        return startProcess();
    case effStopProcess:
        return stopProcess();
    case effSetProcessPrecision:
        return setProcessPrecision(clampToInt32(value)) ? 1 : 0;
    case effSetTotalSampleToProcess:
        return value;
    case effSetBlockSizeAndSampleRate:
        // One request carries both settings: the block size in value, the rate in opt.
        setBlockSize(clampToInt32(value));
        setSampleRate(opt);
        return 0;
    default:
        return AudioEffect::dispatcher(opcode, index, value, ptr, opt);
    }
}

void AudioEffectX::resume()
{
    char receiveMidi[] = "receiveVstMidiEvent";
    // Compare with 1, not for truth: Brinkwall's canDo answers -1 for an unlisted name, which
    // would otherwise count as yes.
    if (canDo(receiveMidi) == 1 && audioMaster) {
        audioMaster(&cEffect, audioMasterWantMidi, 0, 1, nullptr, 0.0f);
    }
}

VstInt32 AudioEffectX::getPlugCategory()
{
    return (cEffect.flags & effFlagsIsSynth) ? kPlugCategSynth : kPlugCategUnknown;
}
