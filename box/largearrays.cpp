#include "box/largearrays.h"

#include <atomic>
#include <mutex>
#include <new>

#include <sys/mman.h>

// Under a sanitizer, whose runtime keeps new[] and delete[] to itself, large arrays come
// from the ordinary allocator and nothing is kept.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LARGEARRAYS_OFF 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define LARGEARRAYS_OFF 1
#endif
#endif

namespace largearrays {
namespace {

constexpr std::size_t Page = 4096;
// Scintilla keeps a handful of arrays per line laid out; more than this many large ones
// at once take the ordinary way.
constexpr int Slots = 32;

struct Block
{
    void *base = nullptr;
    std::size_t capacity = 0;
    const void *keptBy = nullptr; // the thread whose Reuse keeps it freed, or none
};

// Constant-initialized, so usable from the first allocation of the process on.
std::mutex g_mutex;
Block g_blocks[Slots];
std::atomic<int> g_live{0};
std::atomic<std::size_t> g_takenOver{0};
std::atomic<std::size_t> g_mapped{0};
thread_local int t_depth = 0;
thread_local char t_thread;

std::size_t roundUp(std::size_t n) { return (n + Page - 1) / Page * Page; }

// Room for a line that grows by a key at a time to be allocated again in the same
// mapping: a sixty-fourth more.
std::size_t capacityFor(std::size_t n) { return roundUp(n + n / 64); }

void *take(std::size_t n)
{
    const std::size_t wanted = capacityFor(n);
    std::lock_guard lock(g_mutex);
    Block *nearest = nullptr;
    Block *freeSlot = nullptr;
    const auto distance = [wanted](const Block &b) {
        return b.capacity > wanted ? b.capacity - wanted : wanted - b.capacity;
    };
    for (Block &b : g_blocks) {
        if (!b.base) {
            if (!freeSlot)
                freeSlot = &b;
        } else if (b.keptBy == &t_thread && (!nearest || distance(b) < distance(*nearest))) {
            nearest = &b;
        }
    }
    if (nearest) {
        // As it is when it holds n without keeping an eighth more pages than wanted
        // resident; otherwise moved to the capacity wanted, its pages with it.
        if (nearest->capacity < n || nearest->capacity > wanted + wanted / 8) {
            void *moved = mremap(nearest->base, nearest->capacity, wanted, MREMAP_MAYMOVE);
            if (moved == MAP_FAILED) {
                munmap(nearest->base, nearest->capacity);
                g_mapped -= nearest->capacity;
                *nearest = {};
                --g_live;
                freeSlot = nearest;
                nearest = nullptr;
            } else {
                g_mapped += wanted;
                g_mapped -= nearest->capacity;
                nearest->base = moved;
                nearest->capacity = wanted;
            }
        }
        if (nearest) {
            nearest->keptBy = nullptr;
            ++g_takenOver;
            return nearest->base;
        }
    }
    if (!freeSlot)
        return nullptr;
    void *p = mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    *freeSlot = {p, wanted, nullptr};
    ++g_live;
    g_mapped += wanted;
    return p;
}

bool give(void *p)
{
    std::lock_guard lock(g_mutex);
    for (Block &b : g_blocks) {
        if (b.base != p)
            continue;
        if (t_depth > 0) {
            b.keptBy = &t_thread;
        } else {
            munmap(b.base, b.capacity);
            g_mapped -= b.capacity;
            b = {};
            --g_live;
        }
        return true;
    }
    return false;
}

void releaseKept()
{
    std::lock_guard lock(g_mutex);
    for (Block &b : g_blocks) {
        if (b.base && b.keptBy == &t_thread) {
            munmap(b.base, b.capacity);
            g_mapped -= b.capacity;
            b = {};
            --g_live;
        }
    }
}

} // namespace

Reuse::Reuse() { ++t_depth; }

Reuse::~Reuse()
{
    if (--t_depth == 0 && g_live.load(std::memory_order_relaxed) > 0)
        releaseKept();
}

std::size_t takenOver() { return g_takenOver; }
std::size_t mappedBytes() { return g_mapped; }

} // namespace largearrays

#ifndef LARGEARRAYS_OFF

// The array forms of the global allocation functions, replaced for the whole program
// (Scintilla's library included): small arrays take the ordinary operator new, as the
// default ones do.
void *operator new[](std::size_t n)
{
    if (n >= largearrays::LargeBytes)
        if (void *p = largearrays::take(n))
            return p;
    return ::operator new(n);
}

void operator delete[](void *p) noexcept
{
    if (!p)
        return;
    if (largearrays::g_live.load(std::memory_order_relaxed) > 0 && largearrays::give(p))
        return;
    ::operator delete(p);
}

void operator delete[](void *p, std::size_t) noexcept { operator delete[](p); }

void *operator new[](std::size_t n, const std::nothrow_t &) noexcept
{
    try {
        return operator new[](n);
    } catch (...) {
        return nullptr;
    }
}

void operator delete[](void *p, const std::nothrow_t &) noexcept { operator delete[](p); }

#endif
