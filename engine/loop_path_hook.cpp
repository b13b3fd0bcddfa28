// Linked into the plug-in modules of the fuzz build only: each module keeps
// its own copy of the loop choice, out of the host's reach, so a fuzzer that
// wants each loop in turn asks the module itself. Nothing on the audio path
// changes; release builds have no such symbol.

#include "engine/loop_path.h"
#include "engine/wide_kernel.h"

// 0 the SSE2 loop, 1 the wide path's baseline kernel, 2 its AVX2 kernel (only
// where the processor runs it), anything else the choice made at load.
extern "C" __attribute__((visibility("default"))) void brinkwall_force_loop_path(int path)
{
    using brinkwall::LoopPath;
    if (path == 0 || path == 1 || (path == 2 && brinkwall::wide::avx2Usable())) {
        brinkwall::forceLoopPath(static_cast<LoopPath>(path));
    } else {
        brinkwall::chooseLoopPathAutomatically();
    }
}
