// Built with the program's own options, never run: code in which the stack
// protector, fortified sources and libstdc++'s assertions each leave a call
// that the built file shows. The program itself gives them nothing to guard.
// Compiled a second time into an object that is never linked, which keeps
// the marker below whatever the packager's link drops (link-time
// optimisation, --gc-sections): nothing refers to it.

#include <cstdio>
#include <cstring>
#include <vector>

// Whether this compile asks for fortified sources, which the C library gives
// only to optimised code: the check expects the fortified copy where it does.
#if defined(_FORTIFY_SOURCE) && _FORTIFY_SOURCE > 0 && defined(__OPTIMIZE__)
extern "C" const int liikuja_probe_asks_for_fortified_sources = _FORTIFY_SOURCE;
#endif

int main(int argc, char** argv) {
    // A local array: the stack protector guards this frame. A plain one, since
    // that is what the protector and the fortified copy are defined on.
    char name[16] = {};  // NOLINT(modernize-avoid-c-arrays)
    // A copy of a length known only at run time into a buffer of known size:
    // fortified sources check it.
    std::memcpy(name, argv[0], static_cast<std::size_t>(argc));
    std::puts(name);
    // An index known only at run time: the assertions check it.
    const std::vector<int> counts(4);
    return counts[static_cast<std::size_t>(argc)];
}
