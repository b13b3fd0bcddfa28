// The meters of one stream when memory runs out: a part on a thread of its
// own whose allocation fails is a clear error from figures(), not the end of
// the program, and the render that hands it blocks never waits on it.
#include "tools/render/render_error.h"
#include "tools/render/stream_meter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace {

// While set, every allocation fails but those of a thread that may allocate
// (the test's own): the meters' threads are refused theirs.
std::atomic<bool> starving{false};
thread_local bool mayAllocate = false;

} // namespace

void* operator new(std::size_t size)
{
    if (starving.load() && !mayAllocate) {
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size > 0 ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}

// Freed as they were taken; GCC takes the replacement's free() for a
// mismatch with the operator new it replaces.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
#pragma GCC diagnostic pop

namespace brinkwall::render {
namespace {

TEST(StreamMeter, AThreadOutOfMemoryIsAnErrorOfTheFiguresAndTheRenderGoesOn)
{
    StreamMeter meter(2, 48000, true);
    // More blocks than a part may hold waiting: a part that stopped taking
    // them would leave the render waiting for ever.
    const std::vector<double> block(2 * 48000, 0.25);
    mayAllocate = true;
    starving = true;
    for (int k = 0; k < 40; ++k) {
        meter.add(block.data(), 48000);
    }
    std::string error;
    try {
        meter.figures();
    } catch (const RenderError& e) {
        error = e.what();
    }
    starving = false;
    EXPECT_EQ(error, "out of memory");
}

} // namespace
} // namespace brinkwall::render
