// The audio path allocates nothing, frees nothing and makes no system call.
// Allocations are counted by a malloc interposed in this test host (the
// plug-in's calls bind to it); system calls by running the processing loop
// in a child process under a seccomp filter that kills it on any call but
// the final exit.
#include "host/vst3_instance.h"
#include "support/formats.h"
#include "support/test_signal.h"
#include "support/vst2_fixture.h"
#include "support/vst3_fixture.h"

#include <gtest/gtest.h>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" {
// These are glibc's own entry points. The replacements below forward to them, because calling the
// ordinary names would land back in this file and recurse without end.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void __libc_free(void* pointer);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

// Off except around the measured stretches, so the test framework's own allocations stay out of
// the totals. All four atomics are initialised from constants, which makes them usable by a malloc
// that arrives before dynamic initialisers have run.
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
std::atomic<long> frees{0};
std::atomic<long> bytesAllocated{0};

// Runs inside malloc itself, so it must not allocate: it touches atomics and nothing else. Relaxed
// order is enough because the counters are plain totals and publish no other data.
void noteAllocation(std::size_t size)
{
    if (counting.load(std::memory_order_relaxed)) {
        allocations.fetch_add(1, std::memory_order_relaxed);
        bytesAllocated.fetch_add(static_cast<long>(size), std::memory_order_relaxed);
    }
}

} // namespace

// Visible from the plug-ins whatever the build's default visibility (clang
// hides these definitions too, and the plug-ins would bind to the C library).
#pragma GCC visibility push(default)
extern "C" {
void* malloc(std::size_t size)
{
    noteAllocation(size);
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size)
{
    noteAllocation(count * size);
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, std::size_t size)
{
    noteAllocation(size);
    return __libc_realloc(pointer, size);
}
void free(void* pointer)
{
    if (pointer && counting.load(std::memory_order_relaxed)) {
        frees.fetch_add(1, std::memory_order_relaxed);
    }
    __libc_free(pointer);
}
void* memalign(std::size_t alignment, std::size_t size)
{
    noteAllocation(size);
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size)
{
    noteAllocation(size);
    *out = __libc_memalign(alignment, size);
    return *out ? 0 : 12;
}
void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    noteAllocation(size);
    return __libc_memalign(alignment, size);
}
}
#pragma GCC visibility pop

namespace brinkwall {
namespace {

// Input and output buffers for both sample sizes, with the pointer pairs the process calls take.
// The pointers aim into this object's own vectors, so the vectors must not be resized once the
// constructor has set them.
struct Blocks {
    std::vector<float> floatL, floatR, outFL, outFR;
    std::vector<double> doubleL, doubleR, outDL, outDR;
    float* floatIn[2];
    float* floatOut[2];
    double* doubleIn[2];
    double* doubleOut[2];

    Blocks()
    {
        test::TestSignal signal(50);
        floatL = signal.floats(512);
        floatR = signal.floats(512);
        doubleL = signal.doubles(512);
        doubleR = signal.doubles(512);
        // A dense clip run first, so the wide path (where AVX2 runs) is
        // among what is watched.
        for (std::size_t k = 0; k < 200; ++k) {
            // Every value lies beyond full scale: k = 0 gives -1.3, k = 1 gives 1.701, k = 198
            // gives -1.102 and k = 199 gives 1.899. The double buffers take the same run with its
            // sign turned.
            const double hot = (k % 3 == 0 ? -1.3 : 1.7) + 0.001 * static_cast<double>(k);
            floatL[k] = floatR[k] = static_cast<float>(hot);
            doubleL[k] = doubleR[k] = -hot;
        }
        outFL.resize(512);
        outFR.resize(512);
        outDL.resize(512);
        outDR.resize(512);
        floatIn[0] = floatL.data();
        floatIn[1] = floatR.data();
        floatOut[0] = outFL.data();
        floatOut[1] = outFR.data();
        doubleIn[0] = doubleL.data();
        doubleIn[1] = doubleR.data();
        doubleOut[0] = outDL.data();
        doubleOut[1] = outDR.data();
    }

    // Hosts of most formats set one sample size per activation.
    void run(host::StereoEffect& effect, bool doubles, int count)
    {
        // Block lengths vary with the round: doubles go 1, 2, up to 512 and start again, floats go
        // from 512 down to 506. With 2000 rounds each double length comes up at least three times.
        // No block exceeds the 512 frames given to start().
        for (int i = 0; i < count; ++i) {
            if (doubles) {
                effect.process(doubleIn, doubleOut, 1 + i % 512);
                effect.process(doubleIn, doubleIn, 64); // in place
            } else {
                effect.process(floatIn, floatOut, 512 - i % 7);
                // The in-place call overwrites the first 64 input frames, so later rounds read
                // processed audio there. Frames 64 to 199 of the hot run stay as built and keep
                // the clipping path busy in longer blocks.
                effect.process(floatIn, floatIn, 64);
            }
        }
    }

    void run(host::Vst3Instance& instance, bool doubles, int count)
    {
        for (int i = 0; i < count; ++i) {
            if (doubles) {
                instance.process(doubleIn, doubleOut, 1 + i % 512);
                instance.process(doubleIn, doubleIn, 64);
            } else {
                instance.process(floatIn, floatOut, 512 - i % 7);
                instance.process(floatIn, floatIn, 64);
            }
        }
    }
};

// Gives null when the module has no effect class, so callers assert on the result before they use
// it.
std::unique_ptr<host::Vst3Instance> vst3Instance()
{
    vst3::Uid classId{};
    const auto& module = test::vst3Module();
    return module->firstEffectClass(classId) ? host::Vst3Instance::create(module, classId) : nullptr;
}

class FormatHygiene : public testing::TestWithParam<test::Format> {};

INSTANTIATE_TEST_SUITE_P(Formats, FormatHygiene, testing::ValuesIn(test::builtFormats()),
                         test::formatTestName);

TEST_P(FormatHygiene, ProcessingAllocatesAndFreesNothing)
{
    for (bool doubles : {false, true}) {
        // A format without 64-bit processing skips that round rather than failing it.
        if (doubles && !GetParam().doubles) {
            continue;
        }
        std::string error;
        auto effect = host::openStereoEffect(GetParam().location, test::sizeOf(doubles), error);
        ASSERT_TRUE(effect) << error;
        ASSERT_TRUE(effect->start(96000.0, 512));
        Blocks blocks;
        blocks.run(*effect, doubles, 4); // warm up outside the count
        // The order matters: buffers are built and the warm-up is done first, then the totals are
        // cleared, and only then does counting start. Counting stops before the expectations,
        // which may allocate for their messages.
        allocations = 0;
        frees = 0;
        counting = true;
        blocks.run(*effect, doubles, 2000);
        counting = false;
        EXPECT_EQ(allocations.load(), 0) << (doubles ? "64-bit" : "32-bit");
        EXPECT_EQ(frees.load(), 0) << (doubles ? "64-bit" : "32-bit");
    }
}

TEST(AudioThreadHygiene, Vst3RestartOnTheAudioThreadAllocatesNothing)
{
    for (bool doubles : {false, true}) {
        auto instance = vst3Instance();
        ASSERT_TRUE(instance);
        ASSERT_TRUE(instance->start(96000.0, 512, doubles ? vst3::kSample64 : vst3::kSample32));
        Blocks blocks;
        blocks.run(*instance, doubles, 4);
        allocations = 0;
        frees = 0;
        counting = true;
        ASSERT_TRUE(instance->restart()); // a host's restart on the audio thread
        blocks.run(*instance, doubles, 10);
        counting = false;
        EXPECT_EQ(allocations.load(), 0);
        EXPECT_EQ(frees.load(), 0);
    }
}

TEST(AudioThreadHygiene, AnInstanceTakesItsObjectAndItsCapabilityStrings)
{
    // Counted around the entry and effClose alone, with the library loaded.
    const host::Vst2Entry entry = host::vst2Entry(test::vst2Library());
    ASSERT_NE(entry, nullptr);
    // The first instance on a thread also sets up that thread's seed
    // generator, which lives as long as the thread: not counted here.
    AEffect* first = entry(host::plainHostCallback);
    ASSERT_NE(first, nullptr);
    first->dispatcher(first, 1 /* effClose */, 0, 0, nullptr, 0.0f);
    bytesAllocated = 0;
    allocations = 0;
    frees = 0;
    counting = true;
    AEffect* record = entry(host::plainHostCallback);
    counting = false;
    ASSERT_NE(record, nullptr);
    const long madeWith = allocations.load();
    std::printf("one instance: %ld bytes in %ld allocations (the object and its capability set)\n",
                bytesAllocated.load(), madeWith);
    EXPECT_GT(madeWith, 0);
    EXPECT_LT(bytesAllocated.load(), 4096);

    counting = true;
    record->dispatcher(record, 1 /* effClose */, 0, 0, nullptr, 0.0f);
    counting = false;
    EXPECT_EQ(frees.load(), madeWith); // closing gives every allocation back
}

// From here on this process may call exit_group alone; any other system
// call kills it.
bool allowOnlyExit()
{
    // The filter loads the system call's number and compares it. On a match the jump skips 0
    // instructions and reaches ALLOW; otherwise it skips 1 and reaches KILL_PROCESS. Inserting an
    // instruction means recounting these jump offsets.
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_exit_group, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
    };
    sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
    // The no-new-privileges flag has to be set first, since without it the kernel refuses a filter
    // from an unprivileged process.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// Runs `process` in a child allowed no system call but its exit.
template <typename Process> void expectNoSystemCall(Process&& process)
{
    // The child gets a copy of the whole address space, so it goes on with the instance and
    // buffers the caller has already warmed up.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!allowOnlyExit()) {
            _exit(3);
        }
        process();
        // The raw call skips exit handlers and stdio flushing, which could make system calls of
        // their own and get a well-behaved child killed.
        syscall(SYS_exit_group, 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Any fatal signal fails here, a crash as well as the filter's SIGSYS; the printed number
    // tells them apart.
    ASSERT_FALSE(WIFSIGNALED(status))
        << "the processing loop made a system call (signal " << WTERMSIG(status) << ")";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "could not install the seccomp filter";
}

TEST_P(FormatHygiene, ProcessingMakesNoSystemCall)
{
    for (bool doubles : {false, true}) {
        if (doubles && !GetParam().doubles) {
            continue;
        }
        std::string error;
        auto effect = host::openStereoEffect(GetParam().location, test::sizeOf(doubles), error);
        ASSERT_TRUE(effect) << error;
        ASSERT_TRUE(effect->start(48000.0, 512));
        Blocks blocks;
        blocks.run(*effect, doubles, 2);
        expectNoSystemCall([&] { blocks.run(*effect, doubles, 2000); });
    }
}

TEST(AudioThreadHygiene, Vst3RestartOnTheAudioThreadMakesNoSystemCall)
{
    for (bool doubles : {false, true}) {
        auto instance = vst3Instance();
        ASSERT_TRUE(instance);
        ASSERT_TRUE(instance->start(48000.0, 512, doubles ? vst3::kSample64 : vst3::kSample32));
        Blocks blocks;
        blocks.run(*instance, doubles, 2);
        expectNoSystemCall([&] {
            // No test macro is used inside the child: a failure recorded there would never reach
            // the parent, and printing it would itself be a system call.
            instance->restart();
            blocks.run(*instance, doubles, 10);
        });
    }
}

TEST(AudioThreadHygiene, TheSeccompCheckCatchesASystemCall)
{
    // The same filter around one getpid: the check can fail.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        allowOnlyExit();
        syscall(SYS_getpid);
        syscall(SYS_exit_group, 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // If the filter had not been installed, the child would leave normally and this would fail, so
    // the result of allowOnlyExit() needs no check of its own.
    EXPECT_TRUE(WIFSIGNALED(status));
}

} // namespace
} // namespace brinkwall
