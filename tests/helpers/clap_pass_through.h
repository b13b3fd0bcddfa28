// The stereo pass-through the test CLAP plug-ins share: the main input
// copied to the main output in whichever precision both carry.
#pragma once

#include "interfaces/clap.h"

#include <cstdint>
#include <cstring>

namespace brinkwall::test {

template <typename Sample> void copyStereo(Sample** from, Sample** to, std::uint32_t frames)
{
    for (int c = 0; c < 2; ++c) {
        if (from[c] != to[c]) {
            std::memmove(to[c], from[c], frames * sizeof(Sample));
        }
    }
}

// False, and nothing written, when the main ports share no precision.
inline bool passThrough(const clap_process* p)
{
    const clap_audio_buffer& in = p->audio_inputs[0];
    clap_audio_buffer& out = p->audio_outputs[0];
    if (in.data64 && out.data64) {
        copyStereo(in.data64, out.data64, p->frames_count);
    } else if (in.data32 && out.data32) {
        copyStereo(in.data32, out.data32, p->frames_count);
    } else {
        return false;
    }
    return true;
}

} // namespace brinkwall::test
