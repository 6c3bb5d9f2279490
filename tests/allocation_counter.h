#pragma once

// Counts the blocks that the replaced global allocation functions hand out and
// can make one of them fail, so that tests see what an object owns and releases.
namespace allocation {

// False where another allocator, such as valgrind's, has replaced this one.
bool counting();

// Blocks obtained and not yet released; only differences mean anything.
long liveBlocks();

// Lets `successes` more allocations through, then makes the next one fail
// (std::bad_alloc, or null from a nothrow form); the ones after it succeed again.
void failAfter(int successes);

// Hands `object` to code that the compiler cannot see. The language lets a
// compiler leave out the allocations of new-expressions whose results it can
// follow to the end, and newer ones do; once a test's object has escaped, every
// block reachable from it must really be allocated and counted.
void escape(const void* object);

}  // namespace allocation
