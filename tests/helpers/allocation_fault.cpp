// Loaded with LD_PRELOAD into brinkwall-render, memory runs out as under a
// tight ulimit -v: BRINKWALL_FAULT_NEW_OVER=N fails every operator new of N
// bytes or more and, on a thread that has seen one fail, every operator new
// made while that thread handles an exception (what a handler would need).
#include <cstdlib>
#include <exception>
#include <new>

namespace {

std::size_t limit()
{
    const char* text = std::getenv("BRINKWALL_FAULT_NEW_OVER");
    return text ? static_cast<std::size_t>(std::strtoull(text, nullptr, 10)) : 0;
}

thread_local bool starved = false;

void* allocate(std::size_t n)
{
    static const std::size_t most = limit();
    if (most != 0 && (n >= most || (starved && std::current_exception()))) {
        starved = true;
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
