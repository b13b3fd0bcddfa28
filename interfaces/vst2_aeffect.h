#pragma once

// The host-facing record of a VST 2.4 effect and the function types around
// it, written from the public facts of the binary interface.

#include <cstddef>
#include <cstdint>

// Every function crossing the interface is cdecl; say so, so that a compiler
// default (stdcall on 32-bit Windows) can never change it.
#if defined(_WIN32)
#define VSTCALLBACK __cdecl
#else
#define VSTCALLBACK
#endif

typedef std::int32_t VstInt32;
typedef std::intptr_t VstIntPtr; // signed and pointer-wide: long is 4 bytes on 64-bit Windows

struct AEffect;

typedef VstIntPtr(VSTCALLBACK* audioMasterCallback)(AEffect* effect, VstInt32 opcode, VstInt32 index,
                                                    VstIntPtr value, void* ptr, float opt);
typedef VstIntPtr(VSTCALLBACK* AEffectDispatcherProc)(AEffect* effect, VstInt32 opcode, VstInt32 index,
                                                      VstIntPtr value, void* ptr, float opt);
typedef void(VSTCALLBACK* AEffectProcessProc)(AEffect* effect, float** inputs, float** outputs,
                                              VstInt32 sampleFrames);
typedef void(VSTCALLBACK* AEffectProcessDoubleProc)(AEffect* effect, double** inputs, double** outputs,
                                                    VstInt32 sampleFrames);
typedef void(VSTCALLBACK* AEffectSetParameterProc)(AEffect* effect, VstInt32 index, float parameter);
typedef float(VSTCALLBACK* AEffectGetParameterProc)(AEffect* effect, VstInt32 index);

constexpr VstInt32 fourCharacters(char a, char b, char c, char d)
{
    return static_cast<VstInt32>(static_cast<std::uint32_t>(static_cast<unsigned char>(a)) << 24 |
                                 static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 16 |
                                 static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 8 |
                                 static_cast<std::uint32_t>(static_cast<unsigned char>(d)));
}

constexpr VstInt32 kEffectMagic = fourCharacters('V', 's', 't', 'P');
constexpr VstInt32 kVstVersion = 2400;

enum VstAEffectFlags : VstInt32 {
    effFlagsHasEditor = 1 << 0,
    effFlagsCanReplacing = 1 << 4,
    effFlagsProgramChunks = 1 << 5,
    effFlagsIsSynth = 1 << 8,
    effFlagsNoSoundInStop = 1 << 9,
    effFlagsCanDoubleReplacing = 1 << 12,
};

struct AEffect {
    VstInt32 magic;
    AEffectDispatcherProc dispatcher;
    AEffectProcessProc process; // deprecated accumulating call
    AEffectSetParameterProc setParameter;
    AEffectGetParameterProc getParameter;
    VstInt32 numPrograms;
    VstInt32 numParams;
    VstInt32 numInputs;
    VstInt32 numOutputs;
    VstInt32 flags;
    VstIntPtr resvd1; // the host's; never touched after hand-over
    VstIntPtr resvd2; // the host's
    VstInt32 initialDelay;
    VstInt32 realQualities;
    VstInt32 offQualities;
    float ioRatio;
    void* object;
    void* user; // hosts write it; nothing of ours reads it
    VstInt32 uniqueID;
    VstInt32 version;
    AEffectProcessProc processReplacing;
    AEffectProcessDoubleProc processDoubleReplacing;
    char future[56];
};

// Hosts read the record by offset; pin it for this pointer width.
#define BRINKWALL_AEFFECT_OFFSET(field, at32, at64)                                                          \
    static_assert(offsetof(AEffect, field) == (sizeof(void*) == 4 ? (at32) : (at64)), "AEffect::" #field)
BRINKWALL_AEFFECT_OFFSET(magic, 0, 0);
BRINKWALL_AEFFECT_OFFSET(dispatcher, 4, 8);
BRINKWALL_AEFFECT_OFFSET(process, 8, 16);
BRINKWALL_AEFFECT_OFFSET(setParameter, 12, 24);
BRINKWALL_AEFFECT_OFFSET(getParameter, 16, 32);
BRINKWALL_AEFFECT_OFFSET(numPrograms, 20, 40);
BRINKWALL_AEFFECT_OFFSET(numParams, 24, 44);
BRINKWALL_AEFFECT_OFFSET(numInputs, 28, 48);
BRINKWALL_AEFFECT_OFFSET(numOutputs, 32, 52);
BRINKWALL_AEFFECT_OFFSET(flags, 36, 56);
BRINKWALL_AEFFECT_OFFSET(resvd1, 40, 64);
BRINKWALL_AEFFECT_OFFSET(resvd2, 44, 72);
BRINKWALL_AEFFECT_OFFSET(initialDelay, 48, 80);
BRINKWALL_AEFFECT_OFFSET(realQualities, 52, 84);
BRINKWALL_AEFFECT_OFFSET(offQualities, 56, 88);
BRINKWALL_AEFFECT_OFFSET(ioRatio, 60, 92);
BRINKWALL_AEFFECT_OFFSET(object, 64, 96);
BRINKWALL_AEFFECT_OFFSET(user, 68, 104);
BRINKWALL_AEFFECT_OFFSET(uniqueID, 72, 112);
BRINKWALL_AEFFECT_OFFSET(version, 76, 116);
BRINKWALL_AEFFECT_OFFSET(processReplacing, 80, 120);
BRINKWALL_AEFFECT_OFFSET(processDoubleReplacing, 84, 128);
BRINKWALL_AEFFECT_OFFSET(future, 88, 136);
#undef BRINKWALL_AEFFECT_OFFSET
static_assert(sizeof(AEffect) == (sizeof(void*) == 4 ? 144 : 192), "AEffect size");
static_assert(sizeof(VstIntPtr) == sizeof(void*), "VstIntPtr is pointer-wide");
