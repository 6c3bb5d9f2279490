#pragma once

// Counts the blocks that the replaced global operator new hands out and can
// make one of them fail, so that tests see what an object owns and releases.
namespace allocation {

// False where another allocator, such as valgrind's, has replaced this one.
bool counting();

// Blocks obtained and not yet released; only differences mean anything.
long liveBlocks();

// Lets `successes` more allocations through, then makes the next one throw
// std::bad_alloc; the ones after it succeed again.
void failAfter(int successes);

}  // namespace allocation
