// Replaces the program's array allocation functions (all of them, so that
// allocation and release always pair) with malloc and free plus a switch.
#include "tests/support/failing_allocation.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> g_failNext{false};

void* Allocate(std::size_t size) {
    if (g_failNext.exchange(false)) throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

}  // namespace

namespace tonvel::test {

void FailNextArrayAllocation() noexcept {
    g_failNext.store(true);
}

}  // namespace tonvel::test

void* operator new[](std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
