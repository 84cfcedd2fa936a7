#include <cstdio>
#include <cstdlib>

#include "server/startup.hpp"

int main(int argc, char** argv) {
    int status = zentavo::run_main(argc, argv);
    std::fflush(nullptr);
    // Request and background threads are cut off where they are: leave at once.
    std::_Exit(status);
}
