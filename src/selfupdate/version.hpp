#pragma once

namespace zentavo {

// Version text of this build, dotted decimal integers ("2026.10.06.24").
extern const char* const VERSION;
// Base URL of the release server (build setting; ZENTAVO_UPDATE_URL overrides at run time).
extern const char* const UPDATE_BASE_URL;
// Public modulus for release signatures, lower-case hex; empty switches self-update off.
extern const char* const UPDATE_KEY_HEX;

}  // namespace zentavo
