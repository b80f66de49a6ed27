#include "ObservedAllocations.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<size_t> gAllocations{0};
std::atomic<size_t> gLargestRequest{0};
// Plain, so that counting needs no storage of its own.
thread_local size_t tThreadAllocations = 0;

void* allocate(size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    ++tThreadAllocations;
    size_t seen = gLargestRequest.load(std::memory_order_relaxed);
    while (size > seen && !gLargestRequest.compare_exchange_weak(seen, size)) {
    }
    return std::malloc(size == 0 ? 1 : size);
}

// Out of line, so the compiler does not pair an inlined malloc with a delete and complain.
[[gnu::noinline]] void release(void* p) noexcept { std::free(p); }

}  // namespace

void* operator new(size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

namespace zq_test {

size_t allocationsDuring(const std::function<void()>& work) {
    const size_t before = gAllocations.load();
    work();
    return gAllocations.load() - before;
}

size_t allocationsOnThisThreadDuring(const std::function<void()>& work) {
    const size_t before = tThreadAllocations;
    work();
    return tThreadAllocations - before;
}

size_t largestRequestDuring(const std::function<void()>& work) {
    // The maximum restarts here, so one such measurement must not run inside another.
    gLargestRequest.store(0);
    work();
    return gLargestRequest.load();
}

}  // namespace zq_test
