/*
 * Connects the C function pointers in an AEffect record to virtual calls on the AudioEffect that
 * contains it. The constructor fills the record and stores the object's own address there; the
 * forwarding thunks read that address back and call the matching method. Audio and parameter calls
 * go straight to their virtual methods, while other requests pass through dispatcher, which picks
 * the operation by opcode. effClose destroys the object and the record inside it, so it has to be
 * the last call made through that record.
 */
#include "vst2/audio_effect.h"

#include "interfaces/vst2_effect_opcodes.h"

#include <cstring>

namespace {

AudioEffect* effectOf(AEffect* effect)
{
    // The cast from void* is valid because the constructor stored an AudioEffect pointer; storing
    // a derived class's pointer instead could give a wrong address under multiple inheritance.
    return effect ? static_cast<AudioEffect*>(effect->object) : nullptr;
}

VstIntPtr VSTCALLBACK dispatchThunk(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                    void* ptr, float opt)
{
    AudioEffect* fx = effectOf(effect);
    return fx ? fx->dispatcher(opcode, index, value, ptr, opt) : 0;
}

// The deprecated accumulating call; kept a separate, harmless function
// because hosts tell replacing support by processReplacing != process.
void VSTCALLBACK processThunk(AEffect*, float**, float**, VstInt32) {}

void VSTCALLBACK processReplacingThunk(AEffect* effect, float** inputs, float** outputs, VstInt32 frames)
{
    if (AudioEffect* fx = effectOf(effect)) {
        fx->processReplacing(inputs, outputs, frames);
    }
}

void VSTCALLBACK processDoubleReplacingThunk(AEffect* effect, double** inputs, double** outputs,
                                             VstInt32 frames)
{
    if (AudioEffect* fx = effectOf(effect)) {
        fx->processDoubleReplacing(inputs, outputs, frames);
    }
}

void VSTCALLBACK setParameterThunk(AEffect* effect, VstInt32 index, float value)
{
    if (AudioEffect* fx = effectOf(effect)) {
        fx->setParameter(index, value);
    }
}

float VSTCALLBACK getParameterThunk(AEffect* effect, VstInt32 index)
{
    AudioEffect* fx = effectOf(effect);
    return fx ? fx->getParameter(index) : 0.0f;
}

} // namespace

AudioEffect::AudioEffect(audioMasterCallback master, VstInt32 programs, VstInt32 params)
    : audioMaster(master), numPrograms(programs), numParams(params)
{
    // Must come before the assignments below, which it would otherwise erase; fields not set here,
    // such as flags and initialDelay, start at zero.
    std::memset(&cEffect, 0, sizeof cEffect);
    cEffect.magic = kEffectMagic;
    cEffect.dispatcher = dispatchThunk;
    cEffect.process = processThunk;
    cEffect.setParameter = setParameterThunk;
    cEffect.getParameter = getParameterThunk;
    cEffect.numPrograms = programs;
    cEffect.numParams = params;
    // One input and two outputs are defaults that a derived constructor can replace through the
    // setters, since it runs after this one.
    cEffect.numInputs = 1;
    cEffect.numOutputs = 2;
    cEffect.ioRatio = 1.0f;
    cEffect.object = this;
    cEffect.uniqueID = fourCharacters('N', 'o', 'E', 'f');
    cEffect.version = 1;
    cEffect.processReplacing = processReplacingThunk;
    cEffect.processDoubleReplacing = processDoubleReplacingThunk;
}

AudioEffect::~AudioEffect() = default;

void AudioEffect::setProgram(VstInt32 program)
{
    // An index out of range leaves the current program unchanged; with 4 programs, 0 to 3 are
    // accepted and 4 or -1 is ignored.
    if (program >= 0 && program < numPrograms) {
        curProgram = program;
    }
}

VstIntPtr AudioEffect::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    // Requests that read or write through ptr get the neutral answer when the
    // host passes none: a null buffer must never crash the host's session.
    char* text = static_cast<char*>(ptr);
    switch (opcode) {
    case effOpen:
        open();
        return 0;
    case effClose:
        close();
        // The virtual destructor runs the derived class's clean-up too. No member may be touched
        // after this, hence the constant return.
        delete this;
        return 1;
    case effSetProgram:
        // Clamping keeps an oversized value out of range: 4294967296 becomes INT32_MAX, where
        // plain truncation would give 0 and select the first program.
        setProgram(clampToInt32(value));
        return 0;
    case effGetProgram:
        return getProgram();
    case effSetProgramName:
        if (text) {
            setProgramName(text);
        }
        return 0;
    case effGetProgramName:
        if (text) {
            getProgramName(text);
        }
        return 0;
    case effGetParamLabel:
        if (text) {
            getParameterLabel(index, text);
        }
        return 0;
    case effGetParamDisplay:
        if (text) {
            getParameterDisplay(index, text);
        }
        return 0;
    case effGetParamName:
        if (text) {
            getParameterName(index, text);
        }
        return 0;
    case effSetSampleRate:
        setSampleRate(opt);
        return 0;
    case effSetBlockSize:
        setBlockSize(clampToInt32(value));
        return 0;
    case effMainsChanged:
        if (value == 0) {
            suspend();
        } else {
            resume();
        }
        return 0;
    case effGetChunk:
        // Here ptr is where getChunk can put the data's address, whereas effSetChunk passes the
        // data itself, with its byte size in value. A nonzero index means a preset in both.
        return ptr ? getChunk(static_cast<void**>(ptr), index != 0) : 0;
    case effSetChunk:
        return ptr ? setChunk(ptr, clampToInt32(value), index != 0) : 0;
    default:
        // Everything else, unknown opcodes included: 0, and nothing written.
        return 0;
    }
}
