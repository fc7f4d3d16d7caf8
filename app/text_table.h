#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace campaign_desk::app {

// Terminal columns that UTF-8 text takes: two for East Asian wide characters
// and emoji, none for combining marks and variation selectors, one otherwise.
std::size_t display_width(std::string_view text);

// A plain-text table: the headings, then one line per row, columns left-aligned
// by display width and two spaces apart; no trailing blanks.
std::string render_table(const std::vector<std::string>& headings, const std::vector<std::vector<std::string>>& rows);

}  // namespace campaign_desk::app
