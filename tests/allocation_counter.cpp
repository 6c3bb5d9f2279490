#include "allocation_counter.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace {

std::atomic<long> live{0};
// The test framework allocates before any test runs, so this is set by then
// unless something else answers for operator new.
std::atomic<bool> everCounted{false};
// Allocations still to let through before the failing one; negative when none is armed.
std::atomic<int> untilFailure{-1};
std::atomic<const void*> lastEscaped{nullptr};

bool failsNow() { return untilFailure.load() >= 0 && untilFailure.fetch_sub(1) == 0; }

void* counted(void* block) {
    if (block != nullptr) {
        ++live;
        everCounted.store(true);
    }
    return block;
}

void* allocate(std::size_t size) noexcept {
    return failsNow() ? nullptr : counted(std::malloc(size == 0 ? 1 : size));
}

// Over-aligned blocks come from malloc too, with the address malloc gave kept
// just before the aligned one: aligned_alloc is missing from some C libraries,
// Windows' among them.
void* allocateAligned(std::size_t size, std::align_val_t alignment) noexcept {
    const auto align = static_cast<std::size_t>(alignment);
    if (failsNow() || size > std::numeric_limits<std::size_t>::max() - align - sizeof(void*)) {
        return nullptr;
    }
    void* start = std::malloc(size + align + sizeof(void*));
    if (start == nullptr) {
        return nullptr;
    }
    void* block = static_cast<char*>(start) + sizeof(void*);
    std::size_t room = size + align;
    std::align(align, size, block, room);
    std::memcpy(static_cast<char*>(block) - sizeof(void*), static_cast<const void*>(&start),
                sizeof(void*));
    return counted(block);
}

void release(void* block) noexcept {
    if (block != nullptr) {
        --live;
        std::free(block);
    }
}

void releaseAligned(void* block) noexcept {
    if (block != nullptr) {
        void* start = nullptr;
        std::memcpy(static_cast<void*>(&start), static_cast<char*>(block) - sizeof(void*),
                    sizeof(void*));
        --live;
        std::free(start);
    }
}

void* orThrow(void* block) {
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

}  // namespace

namespace allocation {

bool counting() { return everCounted.load(); }

long liveBlocks() { return live.load(); }

void failAfter(int successes) { untilFailure.store(successes); }

void escape(const void* object) { lastEscaped.store(object); }

}  // namespace allocation

// Every replaceable form is replaced, so that whatever the test framework, the
// standard library or a sanitizer calls is released by its own counterpart.

void* operator new(std::size_t size) { return orThrow(allocate(size)); }
void* operator new[](std::size_t size) { return orThrow(allocate(size)); }
void* operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
    return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
    return allocate(size);
}

void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t /*size*/) noexcept { release(block); }
void operator delete[](void* block, std::size_t /*size*/) noexcept { release(block); }
void operator delete(void* block, const std::nothrow_t& /*tag*/) noexcept { release(block); }
void operator delete[](void* block, const std::nothrow_t& /*tag*/) noexcept { release(block); }

void* operator new(std::size_t size, std::align_val_t alignment) {
    return orThrow(allocateAligned(size, alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return orThrow(allocateAligned(size, alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment,
                   const std::nothrow_t& /*tag*/) noexcept {
    return allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment,
                     const std::nothrow_t& /*tag*/) noexcept {
    return allocateAligned(size, alignment);
}

void operator delete(void* block, std::align_val_t /*alignment*/) noexcept {
    releaseAligned(block);
}
void operator delete[](void* block, std::align_val_t /*alignment*/) noexcept {
    releaseAligned(block);
}
void operator delete(void* block, std::size_t /*size*/, std::align_val_t /*alignment*/) noexcept {
    releaseAligned(block);
}
void operator delete[](void* block, std::size_t /*size*/, std::align_val_t /*alignment*/) noexcept {
    releaseAligned(block);
}
void operator delete(void* block, std::align_val_t /*alignment*/,
                     const std::nothrow_t& /*tag*/) noexcept {
    releaseAligned(block);
}
void operator delete[](void* block, std::align_val_t /*alignment*/,
                       const std::nothrow_t& /*tag*/) noexcept {
    releaseAligned(block);
}
