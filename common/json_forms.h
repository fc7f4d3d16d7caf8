#pragma once

#include <cstddef>
#include <initializer_list>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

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

// A JSON number as a whole number: an integer within the 64-bit signed range
// as it is, a real cut toward zero when the result lies within that range;
// nothing for anything else (18446744073709551615 and 1e19 included).
std::optional<std::int64_t> whole_number_of(const Json& value);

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

// A local JSON text (the accounts file, a settings file) that cannot be read.
// The message names the line, the column and the member being read, never
// any of the text found there: a file may hold a wallet key in clear.
class JsonTextError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A local JSON text, parsed with its nesting bounded by kMaxJsonDepth, that
// keeps where each member and element stood, for messages about its values.
class LocatedJson {
 public:
  // Throws JsonTextError: not JSON, not UTF-8, a number beyond a double, or
  // nested too deep. Inside the value of a member named in `secret_members`
  // no path goes deeper than that member: names within it are never shown.
  static LocatedJson parse(std::string_view text, std::initializer_list<std::string_view> secret_members = {});

  Json value;

  // "line 3, column 7" where the member or element at `path` (the form of
  // json_path_member and json_path_element) begins; "" when there is none.
  std::string place_of(const std::string& path) const;

  // Line and column (from 1, columns in characters) of a place in the text.
  struct Place {
    std::size_t line = 0;
    std::size_t column = 0;
  };
  std::unordered_map<std::string, Place> places;  // by path
};

// Paths of members and elements: "accounts", "accounts[1]", "accounts[1].name".
std::string json_path_member(std::string_view parent, std::string_view key);
std::string json_path_element(std::string_view parent, std::size_t index);

}  // namespace campaign_desk
