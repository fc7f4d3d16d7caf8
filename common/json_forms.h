#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "common/json.h"

namespace campaign_desk {

// REST bodies: no whitespace at all, non-ASCII as \uXXXX escapes (surrogate
// pairs beyond the BMP), keys in insertion order.
std::string dump_compact(const Json& value);

// Sign-in bodies and stream messages: one space after ":" and after ",",
// non-ASCII escaped as in the compact form.
std::string dump_spaced(const Json& value);

// The accounts file: two-space indent, one member per line, ": " between name
// and value, non-ASCII written as is, no line break after the closing brace.
std::string dump_indented(const Json& value);

// Truth value of a JSON value: false, null, 0, 0.0, "", [] and {} are false,
// everything else is true.
bool is_truthy(const Json& value);

// A JSON value as text for log lines and error messages: strings as they are,
// everything else in the spaced form.
std::string json_to_text(const Json& value);

// A JSON number, or a text holding a decimal number, as a real. Throws
// std::runtime_error "{what} is not a number: {value}" for anything else.
double real_from(const Json& value, std::string_view what);

// Parsing is iterative, but copying, comparing and writing a value recurse:
// text from a peer is parsed with its nesting bounded, so that no later step
// can run out of stack on a value that got in. No message of the exchange
// comes near this depth.
inline constexpr int kMaxJsonDepth = 64;

class JsonTooDeep : public std::runtime_error {
 public:
  JsonTooDeep();
};

// JSON text parsed as Json::parse does it (Json::parse_error for a syntax
// error, another Json::exception for a number beyond a double), except that
// a value nested deeper than kMaxJsonDepth throws JsonTooDeep.
Json parse_json_bounded(std::string_view text);

}  // namespace campaign_desk
