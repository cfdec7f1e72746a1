// The replaced global operator new and delete behind heap_counter.hpp.

#include "heap_counter.hpp"

#include <malloc.h>

#include <cstdlib>
#include <new>

namespace heap {

std::atomic<std::int64_t> live{0};
std::atomic<std::int64_t> peak{0};

namespace {

void* allocate(std::size_t size) {
    void* memory = std::malloc(size == 0 ? 1 : size);
    if (memory == nullptr) throw std::bad_alloc();
    const std::int64_t now = live += static_cast<std::int64_t>(malloc_usable_size(memory));
    std::int64_t seen = peak.load(std::memory_order_relaxed);
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    return memory;
}

void release(void* memory) {
    if (memory == nullptr) return;
    live -= static_cast<std::int64_t>(malloc_usable_size(memory));
    std::free(memory);
}

}  // namespace
}  // namespace heap

void* operator new(std::size_t size) {
    return heap::allocate(size);
}
void* operator new[](std::size_t size) {
    return heap::allocate(size);
}
void operator delete(void* memory) noexcept {
    heap::release(memory);
}
void operator delete[](void* memory) noexcept {
    heap::release(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    heap::release(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    heap::release(memory);
}
