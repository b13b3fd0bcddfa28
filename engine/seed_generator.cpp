#include "jitter_source.h"

#if defined(_WIN32)
#include <windows.h>

#include <cstdint>
#endif

namespace brinkwall {

namespace {

#if defined(_WIN32)
// mingw's thread_local takes a TLS index at every load of the module and
// never gives it back: a host that loads and unloads the plug-in about a
// thousand times runs out of them and dies (FormatBattery's open/use/close
// cycles prove this one does not). One slot of our own instead, freed when
// the module is unloaded. It holds the state itself, so no thread ever
// allocates; an unset slot reads 0, which stands for the start state 1.
class SeedSlot {
  public:
    SeedSlot() : index(TlsAlloc()) {}
    ~SeedSlot()
    {
        if (index != TLS_OUT_OF_INDEXES) {
            TlsFree(index);
        }
    }
    SeedSlot(const SeedSlot&) = delete;
    SeedSlot& operator=(const SeedSlot&) = delete;

    std::uint32_t load() const
    {
        const DWORD hostError = GetLastError(); // TlsGetValue clears it
        const auto held = reinterpret_cast<std::uintptr_t>(TlsGetValue(index));
        SetLastError(hostError);
        return static_cast<std::uint32_t>(held) ^ 1u;
    }
    void store(std::uint32_t state) const
    {
        TlsSetValue(index, reinterpret_cast<void*>(static_cast<std::uintptr_t>(state ^ 1u)));
    }

  private:
    DWORD index;
};

// At namespace scope, made when the module loads and freed when it
// unloads: a function's own static would take a guard, and with it the
// thread library's TLS index, which is never given back either.
const SeedSlot slot;

std::uint32_t loadState()
{
    return slot.load();
}
void storeState(std::uint32_t state)
{
    slot.store(state);
}
#else
thread_local std::uint32_t seedState = 1;

std::uint32_t loadState()
{
    return seedState;
}
void storeState(std::uint32_t state)
{
    seedState = state;
}
#endif

} // namespace

std::int32_t drawSeedValue()
{
    const std::uint32_t state = loadState() * 214013u + 2531011u;
    storeState(state);
    return static_cast<std::int32_t>((state >> 16) & 0x7FFFu);
}

void resetSeedGenerator()
{
    storeState(1);
}

} // namespace brinkwall
