#pragma once

#include <string>
#include <string_view>

namespace campaign_desk {

// The text without leading and trailing blanks (spaces, tabs, line ends).
std::string_view trim(std::string_view text);

// The text with ASCII letters in lower case: wallet addresses, transport errors.
std::string ascii_lower(std::string_view text);

// A wallet address as logs, metrics and alerts show it: "0x2c75…5c23"; a
// text already that short as it is.
std::string short_wallet(std::string_view address);

// Equal ignoring ASCII case: header names, HTTP date names.
bool iequals(std::string_view a, std::string_view b);

// Whether the text begins with "0x" or "0X".
bool has_hex_prefix(std::string_view text);

// Whether the text holds a control character (C0, DEL or C1, in UTF-8):
// escape sequences of a terminal begin with one.
bool has_control_characters(std::string_view text);

// The text with each control character shown as an escape ("\x1b", "\x7f",
// "\u009b"), so that printing it cannot drive a terminal. Line breaks and
// tabs are escaped too unless `keep_line_breaks` (then "\n" and "\t" stay).
std::string escape_control_characters(std::string_view text, bool keep_line_breaks = false);

}  // namespace campaign_desk
