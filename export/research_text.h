#pragma once
// Text helpers of the research-module PDF: fixed-width wrapping by display width, inline mark
// cleaning and Chinese numerals.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace exporting {

// Collapses white space, then cuts a line as soon as its weight reaches 2 × width, where an
// ASCII character weighs 1 and any other 2. Never empty: a blank text gives one empty line.
std::vector<std::string> wrap_text(std::string_view text, size_t width);

// Decodes six entities, drops emphasis marks and backquotes, keeps only the text of links.
std::string clean_research_inline_text(std::string_view text);

// 一 二 三 四 五 六 七 八 九 十 百 千 万, and nothing else.
bool is_chinese_numeral(uint32_t cp);

}  // namespace exporting
