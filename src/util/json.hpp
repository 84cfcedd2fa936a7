#pragma once
// JSON values and the one text form the API writes: ", " and ": " separators,
// no indentation, non-ASCII as itself, integers as integers and floats in their
// shortest round-trip form (a whole float keeps ".0").
#include <nlohmann/json.hpp>
#include <string>

namespace zentavo {

using Json = nlohmann::ordered_json;

std::string dump_json(const Json& value);

// Shortest decimal text that reads back as the same double; whole numbers keep ".0".
std::string float_text(double value);

// Parses JSON text; throws nlohmann::json::parse_error on bad input.
Json parse_json(std::string_view text);

}  // namespace zentavo
