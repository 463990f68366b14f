/*
 * Plain-text helpers for the research PDF. wrap_text collapses white space and breaks text into
 * lines by display weight. clean_research_inline_text decodes entities, deletes emphasis marks and
 * keeps only link text. is_chinese_numeral recognises the characters used in heading numbers. None
 * of them holds state.
 */
#include "export/research_text.h"

#include "core/text_space.h"
#include "core/utf8.h"
#include "export/export_text.h"

namespace exporting {

// Width is in full-width characters: an ASCII code point weighs 1, any other weighs 2, and a line
// closes once its weight reaches twice the width. With width 2, "ab中c" weighs 1, 2 and then 4, so
// "ab中" closes and "c" starts the next line. Breaks can fall inside words.
std::vector<std::string> wrap_text(std::string_view text, size_t width) {
  // Collapse runs of white space to one space, dropping them at both ends.
  std::string collapsed;
  collapsed.reserve(text.size());
  bool pending_space = false;
  for (size_t i = 0; i < text.size();) {
    uint32_t cp;
    size_t len = core::decode_utf8_at(text, i, cp);
    if (core::is_white_space(cp)) {
      // White space before the first kept character sets no pending space, and a trailing run is
      // never followed by text, so both ends drop.
      pending_space = !collapsed.empty();
    } else {
      if (pending_space) collapsed.push_back(' ');
      pending_space = false;
      collapsed.append(text.substr(i, len));
    }
    i += len;
  }

  std::vector<std::string> lines;
  std::string line;
  size_t weight = 0;
  for (size_t i = 0; i < collapsed.size();) {
    uint32_t cp;
    size_t len = core::decode_utf8_at(collapsed, i, cp);
    line.append(collapsed, i, len);
    weight += cp < 0x80 ? 1 : 2;
    i += len;
    if (weight >= 2 * width) {
      lines.emplace_back(core::trim_space_end(line));
      line.clear();
      weight = 0;
    }
  }
  if (!core::is_blank(line)) lines.emplace_back(core::trim_space_end(line));
  // Empty or all-white input still yields one empty line.
  if (lines.empty()) lines.emplace_back();
  return lines;
}

namespace {

// "[text](target)" becomes "text"; a "[" without both "](" and ")" after it stays.
std::string keep_link_text(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  size_t pos = 0;
  while (pos < in.size()) {
    size_t open = in.find('[', pos);
    if (open == std::string::npos) break;
    size_t mid = in.find("](", open + 1);
    size_t close = mid == std::string::npos ? std::string::npos : in.find(')', mid + 2);
    // Without a "](" and a ")" after this "[", no later "[" has them either: the rest stays.
    if (close == std::string::npos) break;
    out.append(in, pos, open - pos);
    out.append(in, open + 1, mid - open - 1);
    pos = close + 1;
  }
  if (pos < in.size()) out.append(in, pos);
  return out;
}

}  // namespace

std::string clean_research_inline_text(std::string_view text) {
  // Entities are decoded first. Then every emphasis mark is deleted wherever it stands, including
  // inside words. Links then lose their targets, and the result is trimmed.
  std::string out(text);
  for (auto [from, to] : {std::pair{"&nbsp;", " "}, {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""},
                          {"&#39;", "'"}}) {
    replace_all(out, from, to);
  }
  for (std::string_view mark : {"***", "___", "**", "__", "~~", "`", "*", "_"}) replace_all(out, mark, "");
  out = keep_link_text(out);
  return std::string(core::trim_space(out));
}

// Accepts only these thirteen digit and unit characters, as in headings such as "十二、".
bool is_chinese_numeral(uint32_t cp) {
  switch (cp) {
    case U'一': case U'二': case U'三': case U'四': case U'五': case U'六': case U'七':
    case U'八': case U'九': case U'十': case U'百': case U'千': case U'万':
      return true;
    default:
      return false;
  }
}

}  // namespace exporting
