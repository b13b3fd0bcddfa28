/*
 * Wraps one VST2 effect record and turns method calls into dispatcher opcodes and process
 * callbacks. The record comes from the plug-in's entry and belongs to the effect itself: effClose
 * releases it, so this class never deletes it. After close() the pointer is null and no other call
 * may follow.
 */
#include "host/hosted_effect.h"

#include "interfaces/vst2_effect_opcodes.h"
#include "interfaces/vst2_host_opcodes.h"

#include <vector>

namespace brinkwall::host {

std::unique_ptr<HostedEffect> HostedEffect::create(PluginEntry entry, audioMasterCallback callback)
{
    if (!entry) {
        return nullptr;
    }
    AEffect* record = entry(callback);
    // Without the magic the pointer cannot be trusted to be an effect, so not even effClose is
    // sent.
    if (!record || record->magic != kEffectMagic) {
        return nullptr;
    }
    return std::unique_ptr<HostedEffect>(new HostedEffect(record));
}

HostedEffect::~HostedEffect()
{
    if (effect) {
        close();
    }
}

VstIntPtr HostedEffect::dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) const
{
    return effect->dispatcher(effect, opcode, index, value, ptr, opt);
}

void HostedEffect::processReplacing(float** inputs, float** outputs, VstInt32 frames) const
{
    effect->processReplacing(effect, inputs, outputs, frames);
}

void HostedEffect::processDoubleReplacing(double** inputs, double** outputs, VstInt32 frames) const
{
    effect->processDoubleReplacing(effect, inputs, outputs, frames);
}

void HostedEffect::start(float sampleRate, VstInt32 blockSize) const
{
    // Rate and block size are set while the effect is still switched off; the rate travels in opt,
    // the block size in value.
    dispatch(effOpen);
    dispatch(effSetSampleRate, 0, 0, nullptr, sampleRate);
    dispatch(effSetBlockSize, 0, blockSize);
    dispatch(effMainsChanged, 0, 1);
    dispatch(effStartProcess);
}

void HostedEffect::stop() const
{
    dispatch(effStopProcess);
    dispatch(effMainsChanged, 0, 0);
}

std::string HostedEffect::effectName() const
{
    // Far more room than any effect should need, as hosts give.
    std::vector<char> buffer(512, '\0');
    dispatch(effGetEffectName, 0, 0, buffer.data());
    // Ends the string even if the effect filled all 512 bytes.
    buffer.back() = '\0';
    return buffer.data();
}

VstIntPtr HostedEffect::close()
{
    const VstIntPtr answer = dispatch(effClose);
    // Keeps the destructor from sending effClose twice.
    effect = nullptr;
    return answer;
}

VstIntPtr VSTCALLBACK plainHostCallback(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    // A plug-in may call this from inside its entry, before its record exists, so the record is
    // not read.
    return opcode == audioMasterVersion ? kVstVersion : 0;
}

} // namespace brinkwall::host
