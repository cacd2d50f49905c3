// The kernel heap: 32 KB by default, shared by the firmware's allocations and
// the thread stacks, with the board heap's block overhead and alignment.
// Blocks live in host memory, so the sanitizers still see every access.
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/host/kernel_api.h"
#include "platform/host/kernel_host.h"
#include "platform/kernel/kernel_internal.h"

namespace kernel {
namespace {

constexpr size_t ALIGN = 8;
constexpr size_t OVERHEAD = 8;
constexpr uint64_t MAGIC = 0x6b65726e656c6862ull;

struct Header {
    size_t size;
    uint64_t magic;
};

struct Heap {
    std::mutex lock;
    size_t capacity = 32768;
    size_t used = 0;
    size_t high = 0;
    size_t peak = 0;  // since the last heap_take_peak
};

Heap& heap() {
    static Heap& h = *new Heap;  // never destroyed: threads outlive main
    return h;
}

// Runs `f` on the heap's state under its lock.
template <typename F>
auto locked(F f) {
    Heap& h = heap();
    std::lock_guard<std::mutex> g(h.lock);
    return f(h);
}

void check_context() {
    if (in_interrupt_context()) fault("heap used from interrupt or clock context");
}

Header* header_of(void* ptr) {
    Header* h = static_cast<Header*>(ptr) - 1;
    if (h->magic != MAGIC) fault("free or realloc of a block not from the kernel heap");
    return h;
}

// Takes `add` bytes while `drop` bytes are still held, then gives `drop` back.
bool account(size_t add, size_t drop) {
    Heap& h = heap();
    std::lock_guard<std::mutex> g(h.lock);
    if (h.used + add > h.capacity) return false;
    h.used += add;
    if (h.used > h.high) h.high = h.used;
    if (h.used > h.peak) h.peak = h.used;
    h.used -= drop;
    return true;
}

void* place(size_t size) {
    auto* h = static_cast<Header*>(std::malloc(sizeof(Header) + size));
    if (!h) fault("host out of memory");
    h->size = size;
    h->magic = MAGIC;
    return h + 1;
}

void discard(Header* h) {
    h->magic = 0;
    std::free(h);
}

}  // namespace

size_t heap_block_cost(size_t size) { return (size + ALIGN - 1) / ALIGN * ALIGN + OVERHEAD; }

bool heap_charge(size_t bytes) { return account(heap_block_cost(bytes), 0); }
void heap_release(size_t bytes) {
    locked([&](Heap& h) { h.used -= heap_block_cost(bytes); });
}

void heap_set_capacity(size_t bytes) {
    locked([&](Heap& h) { h.capacity = bytes; });
}
size_t heap_capacity() {
    return locked([](Heap& h) { return h.capacity; });
}
size_t heap_used() {
    return locked([](Heap& h) { return h.used; });
}
size_t heap_high_water() {
    return locked([](Heap& h) { return h.high; });
}
void heap_reset_high_water() {
    locked([](Heap& h) { h.high = h.used; });
}
size_t heap_take_peak() {
    return locked([](Heap& h) {
        size_t peak = h.peak > h.used ? h.peak : h.used;
        h.peak = h.used;
        return peak;
    });
}

}  // namespace kernel

void* kernel_malloc(size_t size) {
    kernel::check_context();
    if (!kernel::account(kernel::heap_block_cost(size), 0)) return nullptr;
    return kernel::place(size);
}

void* kernel_calloc(size_t count, size_t size) {
    if (size && count > SIZE_MAX / size) return nullptr;
    void* p = kernel_malloc(count * size);
    if (p) std::memset(p, 0, count * size);
    return p;
}

void kernel_free(void* ptr) {
    kernel::check_context();
    if (!ptr) return;
    kernel::Header* h = kernel::header_of(ptr);
    kernel::heap_release(h->size);
    kernel::discard(h);
}

void* kernel_realloc(void* ptr, size_t size) {
    kernel::check_context();
    if (!ptr) return kernel_malloc(size);
    kernel::Header* old = kernel::header_of(ptr);
    if (size == 0) {
        kernel_free(ptr);
        return nullptr;
    }
    // The board heap allocates anew and copies: both blocks are held at once.
    if (!kernel::account(kernel::heap_block_cost(size), kernel::heap_block_cost(old->size)))
        return nullptr;
    void* moved = kernel::place(size);
    std::memcpy(moved, ptr, old->size < size ? old->size : size);
    kernel::discard(old);
    return moved;
}
