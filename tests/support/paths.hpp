/*
 * Exposes zentavo::case_normalised to tests under its own name.
 */
#pragma once
#include <string>

#include "server/app.hpp"

inline std::string case_normalised_for_test(const std::string& p) { return zentavo::case_normalised(p); }
