// The library's entry: the one function a host looks up, under both names
// hosts use.

#include "interfaces/vst2_host_opcodes.h"
#include "vst2/audio_effect.h"

#if defined(_WIN32)
#define VST_EXPORT // exported through exports.def, which also adds the alias "main"
#else
#define VST_EXPORT __attribute__((visibility("default")))
#endif

extern "C" VST_EXPORT AEffect* VSTCALLBACK VSTPluginMain(audioMasterCallback audioMaster)
{
    if (!audioMaster) {
        return nullptr;
    }
    // The record does not exist yet, so the host sees a null effect here.
    if (audioMaster(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0) {
        return nullptr;
    }
    AudioEffect* effect = createEffectInstance(audioMaster);
    return effect ? effect->getAeffect() : nullptr;
}

#if !defined(_WIN32)
// C++ reserves the name main for the program, so the alias gets its symbol
// name from the assembler label. dlsym on the library never sees the
// executable's own main.
extern "C" VST_EXPORT AEffect* VSTCALLBACK vstMainAlias(audioMasterCallback audioMaster) __asm__("main");
extern "C" AEffect* VSTCALLBACK vstMainAlias(audioMasterCallback audioMaster)
{
    return VSTPluginMain(audioMaster);
}
#endif
