/*
 * Measures UTF-8 text in terminal columns and lines up tables by that measure. Text is decoded one
 * code point at a time, and each counts zero, one or two columns by lookup in two range lists. A
 * table is built in two passes over the same cells: the first finds each column's width, the
 * second pads to it.
 */
#include "app/text_table.h"

#include <algorithm>
#include <cstdint>

namespace campaign_desk::app {
namespace {

// Both ends belong to the range: {0x26D4, 0x26D4} holds one code point.
struct Range {
  std::uint32_t first;
  std::uint32_t last;
};

// Looked up before kWide: 0x26A0 followed by 0xFE0F takes 2 + 0 columns.
constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F}, {0x200B, 0x200F}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xE0100, 0xE01EF},
};

constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},   {0x23F3, 0x23F3},
    {0x23F8, 0x23FA},   {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x26A0, 0x26A1},   {0x26AA, 0x26AB},
    {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F5},
    {0x26FA, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},   {0x274C, 0x274C},
    {0x274E, 0x274E},   {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},
    {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
    {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xAC00, 0xD7A3},
    {0xF900, 0xFAFF},   {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F},
    {0x1F680, 0x1F6FF}, {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD},
};

bool in(const Range* begin, const Range* end, std::uint32_t code) {
  return std::any_of(begin, end, [code](const Range& range) { return code >= range.first && code <= range.last; });
}

// The next code point of UTF-8 text (a malformed byte counts as one character).
std::uint32_t next_code_point(std::string_view text, std::size_t& pos) {
  const auto byte = static_cast<unsigned char>(text[pos++]);
  // A stray continuation byte (0x80 to 0xBF) gets no extra bytes and stands for itself, so the
  // scan still moves on.
  int extra = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : 0;
  std::uint32_t code = extra == 3 ? byte & 0x07u : extra == 2 ? byte & 0x0Fu : extra == 1 ? byte & 0x1Fu : byte;
  // Each continuation byte adds six bits: C3 A9 gives 0x03 << 6 | 0x29 = 0xE9. A sequence cut
  // short ends here, and the byte that broke it is left for the next call.
  while (extra-- > 0 && pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80)
    code = (code << 6) | (static_cast<unsigned char>(text[pos++]) & 0x3Fu);
  return code;
}

}  // namespace

std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::uint32_t code = next_code_point(text, pos);
    if (in(std::begin(kZeroWidth), std::end(kZeroWidth), code)) continue;
    width += in(std::begin(kWide), std::end(kWide), code) ? 2 : 1;
  }
  return width;
}

std::string render_table(const std::vector<std::string>& headings, const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths(headings.size(), 0);
  const auto measure = [&](const std::vector<std::string>& cells) {
    // The headings fix the number of columns; cells beyond them are neither measured nor written.
    for (std::size_t i = 0; i < cells.size() && i < widths.size(); ++i)
      widths[i] = std::max(widths[i], display_width(cells[i]));
  };
  measure(headings);
  for (const auto& row : rows) measure(row);

  std::string text;
  const auto write = [&](const std::vector<std::string>& cells) {
    std::string line;
    for (std::size_t i = 0; i < widths.size(); ++i) {
      const std::string cell = i < cells.size() ? cells[i] : std::string();
      line += cell;
      // Cannot go below zero, since measure() saw this cell too: 4 columns of text in a column of
      // 6 get 6 - 4 + 2 = 4 blanks.
      if (i + 1 < widths.size()) line += std::string(widths[i] - display_width(cell) + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (!text.empty()) text += '\n';
    text += line;
  };
  write(headings);
  for (const auto& row : rows) write(row);
  return text;
}

}  // namespace campaign_desk::app
