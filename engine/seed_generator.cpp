#include "jitter_source.h"

namespace brinkwall {

namespace {
thread_local std::uint32_t seedState = 1;
}

std::int32_t drawSeedValue()
{
    seedState = seedState * 214013u + 2531011u;
    return static_cast<std::int32_t>((seedState >> 16) & 0x7FFFu);
}

void resetSeedGenerator()
{
    seedState = 1;
}

} // namespace brinkwall
