#pragma once

namespace zentavo {

// The start-up sequence; returns the process exit status once serving ends.
int run_main(int argc, char** argv);

}  // namespace zentavo
