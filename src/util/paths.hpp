#pragma once
#include <filesystem>

namespace zentavo {

// Directory holding the running executable.
std::filesystem::path exe_dir();

// True for the packaged layout: a support directory "_internal" beside the
// executable. A development run works from the source tree instead.
bool is_packaged();

// The repository root of a development run.
std::filesystem::path source_dir();

// Base directory: the executable's directory when packaged, else the repository root.
std::filesystem::path base_dir();

}  // namespace zentavo
