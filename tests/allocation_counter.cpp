#include "allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> live{0};
// The test framework allocates before any test runs, so this is set by then
// unless something else answers for operator new.
std::atomic<bool> everCounted{false};
// Allocations still to let through before the failing one; negative when none is armed.
std::atomic<int> untilFailure{-1};

}  // namespace

namespace allocation {

bool counting() { return everCounted.load(); }

long liveBlocks() { return live.load(); }

void failAfter(int successes) { untilFailure.store(successes); }

}  // namespace allocation

void* operator new(std::size_t size) {
    if (untilFailure.load() >= 0 && untilFailure.fetch_sub(1) == 0) {
        throw std::bad_alloc();
    }
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    ++live;
    everCounted.store(true);
    return block;
}

void operator delete(void* block) noexcept {
    if (block != nullptr) {
        --live;
        std::free(block);
    }
}

void operator delete(void* block, std::size_t /*size*/) noexcept { operator delete(block); }
