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

// Hands `object` to a function in another translation unit. The language lets
// a compiler leave out the allocations of new-expressions whose results it can
// follow to the end, and newer ones do. Once a test's object has gone where
// the compiler cannot follow, every block reachable from it must really be
// allocated and counted. (Link-time optimisation would follow it; no build
// here uses it.)
void escape(const void* object);

}  // namespace allocation
