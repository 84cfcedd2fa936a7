/*
 * Writes nlohmann ordered_json values as compact text with ", " and ": " separators. A recursive
 * walk keeps object keys in insertion order. It escapes only quotes, backslashes and control
 * bytes, so bytes of 0x80 and above, UTF-8 included, are copied as they are. Floats go through
 * float_text, which writes NaN and the infinities as bare words and gives whole numbers a ".0".
 * parse_json passes straight to nlohmann's parser.
 */
#include "util/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace zentavo {

std::string float_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    char buf[64];
    // With no format argument, to_chars gives the shortest text that reads back as the same
    // double; 64 bytes is more than any double needs.
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    std::string out(buf, res.ptr);
    // to_chars may pick exponent form; keep it like the usual repr: 1e+16 -> "1e+16".
    bool has_mark = out.find_first_of(".eEn") != std::string::npos;
    // No point or exponent means the text would read back as an integer, so 3.0 becomes "3.0",
    // while 0.5 stays "0.5".
    if (!has_mark) out += ".0";
    else {
        auto e = out.find('e');
        if (e != std::string::npos) {
            // to_chars writes "1e+16"; make sure the mantissa/exponent are in the
            // conventional form "1e+16" (already) and negative exponents "1e-05".
            std::string mant = out.substr(0, e);
            std::string exp = out.substr(e + 1);
            char sign = '+';
            // An exponent with no sign gets "+", and a single exponent digit is padded. For
            // example, "1e-5" splits into mantissa "1", sign '-' and exp "5", which becomes "05",
            // giving "1e-05".
            if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) { sign = exp[0]; exp = exp.substr(1); }
            if (exp.size() < 2) exp = "0" + exp;
            out = mant + "e" + sign + exp;
        }
    }
    return out;
}

static void write_string(std::string& out, const std::string& s) {
    out += '"';
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

static void write_value(std::string& out, const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: out += "null"; break;
        case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
        // Integers keep their integer type and are never written with ".0"; only number_float goes
        // through float_text.
        case Json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); break;
        case Json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); break;
        case Json::value_t::number_float: out += float_text(v.get<double>()); break;
        case Json::value_t::string: write_string(out, v.get_ref<const std::string&>()); break;
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& item : v) {
                if (!first) out += ", ";
                first = false;
                write_value(out, item);
            }
            out += ']';
            break;
        }
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out += ", ";
                first = false;
                write_string(out, it.key());
                out += ": ";
                write_value(out, it.value());
            }
            out += '}';
            break;
        }
        // Binary and discarded values have no JSON text form here and are written as null.
        case Json::value_t::binary: out += "null"; break;
        case Json::value_t::discarded: out += "null"; break;
    }
}

std::string dump_json(const Json& value) {
    std::string out;
    write_value(out, value);
    return out;
}

// Throws nlohmann's parse_error on malformed text; nothing here catches it.
Json parse_json(std::string_view text) { return Json::parse(text.begin(), text.end()); }

}  // namespace zentavo
