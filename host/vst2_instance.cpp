/*
 * Drives a VST 2.4 effect through the function pointers of its AEffect record: an entry found in
 * the library makes the record, and opcodes sent to its dispatcher do the rest. The instance holds
 * the record from create() until close(), which forgets it, so nothing may be sent to the effect
 * after close(). start() belongs before the process calls and stop() after them; the class keeps
 * no state that checks this order.
 */
#include "host/vst2_instance.h"

#include "interfaces/vst2_effect_opcodes.h"
#include "interfaces/vst2_host_opcodes.h"

#include <vector>

namespace brinkwall::host {

Vst2Entry vst2Entry(const PluginLibrary& library, const char* name)
{
    return library.function<Vst2Entry>(name);
}

Vst2Entry vst2Entry(const PluginLibrary& library)
{
    const Vst2Entry found = vst2Entry(library, "VSTPluginMain");
    return found ? found : vst2Entry(library, "main");
}

std::unique_ptr<Vst2Instance> Vst2Instance::create(Vst2Entry entry, audioMasterCallback callback)
{
    if (!entry) {
        return nullptr;
    }
    AEffect* record = entry(callback);
    if (!record || record->magic != kEffectMagic) {
        return nullptr;
    }
    return std::unique_ptr<Vst2Instance>(new Vst2Instance(record));
}

Vst2Instance::~Vst2Instance()
{
    if (effect) {
        unthrown([&] { close(); });
    }
}

VstIntPtr Vst2Instance::dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) const
{
    return effect->dispatcher(effect, opcode, index, value, ptr, opt);
}

void Vst2Instance::processReplacing(float** inputs, float** outputs, VstInt32 frames) const
{
    effect->processReplacing(effect, inputs, outputs, frames);
}

void Vst2Instance::processDoubleReplacing(double** inputs, double** outputs, VstInt32 frames) const
{
    effect->processDoubleReplacing(effect, inputs, outputs, frames);
}

void Vst2Instance::start(float sampleRate, VstInt32 blockSize) const
{
    dispatch(effOpen);
    dispatch(effSetSampleRate, 0, 0, nullptr, sampleRate);
    // The rate and block size are told before the effect is switched on; stop() takes back the
    // last two steps in reverse.
    dispatch(effSetBlockSize, 0, blockSize);
    dispatch(effMainsChanged, 0, 1);
    dispatch(effStartProcess);
}

void Vst2Instance::stop() const
{
    dispatch(effStopProcess);
    dispatch(effMainsChanged, 0, 0);
}

std::string Vst2Instance::effectName() const
{
    return text(effGetEffectName);
}

std::string Vst2Instance::text(VstInt32 opcode) const
{
    // Far more room than any effect should need, as hosts give.
    std::vector<char> buffer(512, '\0');
    dispatch(opcode, 0, 0, buffer.data());
    // An effect that fills all 512 bytes leaves no ending zero, so the last byte is made one: the
    // answer is at most 511 characters.
    buffer.back() = '\0';
    return buffer.data();
}

VstIntPtr Vst2Instance::close()
{
    const VstIntPtr answer = dispatch(effClose);
    effect = nullptr;
    return answer;
}

VstIntPtr VSTCALLBACK plainHostCallback(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    return opcode == audioMasterVersion ? kVstVersion : 0;
}

} // namespace brinkwall::host
