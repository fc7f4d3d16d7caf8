#pragma once

#include <string>
#include <string_view>

namespace campaign_desk {

// The text without leading and trailing blanks (spaces, tabs, line ends).
std::string_view trim(std::string_view text);

// The text with ASCII letters in lower case: wallet addresses, transport errors.
std::string ascii_lower(std::string_view text);

// Equal ignoring ASCII case: header names, HTTP date names.
bool iequals(std::string_view a, std::string_view b);

}  // namespace campaign_desk
