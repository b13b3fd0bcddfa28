// runJobs when memory runs out: every allocation off the main thread fails
// here (as under a tight ulimit -v with many jobs), and the batch must still
// end with each job run and finished, not in std::terminate.
#include "tools/render/batch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

namespace {

std::atomic<bool> starving{false};
std::thread::id mainThread;

void* allocate(std::size_t n)
{
    if (starving.load() && std::this_thread::get_id() != mainThread) {
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(n == 0 ? 1 : n)) {
        return p;
    }
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t n)
{
    return allocate(n);
}
void* operator new[](std::size_t n)
{
    return allocate(n);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace brinkwall::render {
namespace {

TEST(Batch, WorkersThatCannotAllocateStillFinish)
{
    constexpr std::size_t count = 12;
    std::vector<std::atomic<int>> ran(count), ended(count);
    mainThread = std::this_thread::get_id();
    starving = true;
    runJobs(
        count, 4, [&](std::size_t k) { ++ran[k]; }, [&](std::size_t k) { ++ended[k]; },
        [](std::size_t, const std::string&) {});
    starving = false;
    for (std::size_t k = 0; k < count; ++k) {
        EXPECT_EQ(ran[k].load(), 1) << k;
        EXPECT_EQ(ended[k].load(), 1) << k;
    }
}

} // namespace
} // namespace brinkwall::render
