#include <cstdio>
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "server/startup.hpp"

int main(int argc, char** argv) {
#if defined(__GLIBC__)
    // One malloc arena for every thread: each request runs on a fresh thread,
    // and what the previous one freed is reused rather than left in an arena
    // of its own while a new one grows (which doubled the peak memory).
    mallopt(M_ARENA_MAX, 1);
#endif
    int status = zentavo::run_main(argc, argv);
    std::fflush(nullptr);
    // Request and background threads are cut off where they are: leave at once.
    std::_Exit(status);
}
