/*
 * Turns a research module's Markdown-like text into a PDF report. export_lab_research_pdf resolves
 * the target path and a CJK font family, sets up the document with a per-page header, then sets
 * the title and a metadata line. It feeds the content line by line to ResearchWriter::classify and
 * calls finish before rendering. ResearchWriter keeps a pending paragraph, an open code fence and
 * a references flag across calls, and every other line kind flushes the pending paragraph first so
 * output keeps source order. Layout goes through wrap_text, whose widths are in full-width
 * characters, and each wrapped line is pushed as its own paragraph element.
 */
#include "export/research_pdf.h"

#include <ctime>
#include <vector>

#include <fmt/format.h>

#include "core/text_space.h"
#include "core/utf8.h"
#include "export/export_target.h"
#include "export/export_text.h"
#include "export/research_text.h"

namespace exporting {

namespace {

using pdf::Align;
using pdf::Element;
using pdf::Style;

Style sized(int points, bool bold = false, bool italic = false) { return Style{points, std::nullopt, bold, italic}; }

// Code point of the first character, or 0 for empty text, which the numeral test does not accept.
uint32_t first_char(std::string_view s) {
  if (s.empty()) return 0;
  uint32_t cp;
  core::decode_utf8_at(s, 0, cp);
  return cp;
}

// The first `count` characters of UTF-8 text (all of it when shorter).
std::string_view leading_chars(std::string_view s, size_t count) {
  size_t i = 0;
  for (; i < s.size() && count > 0; --count) {
    uint32_t cp;
    i += core::decode_utf8_at(s, i, cp);
  }
  // The cut falls at the byte offset after the last decoded character, so a multi-byte character
  // is not split.
  return s.substr(0, i);
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

class ResearchWriter {
 public:
  explicit ResearchWriter(pdf::Document& doc) : doc_(doc) {}

  // The four-space indent is added after wrapping, so an indented first line can run four ASCII
  // units past the width. Headings set keep_with_next on every one of their lines, not only the
  // last.
  void push_wrapped_lines(std::string_view text, size_t width, const Style& style, Align align, bool indent_first,
                          bool heading = false) {
    bool first = true;
    for (auto& line : wrap_text(text, width)) {
      std::string shown = first && indent_first ? "    " + line : std::move(line);
      Element e = pdf::styled(pdf::paragraph(std::move(shown), align), style);
      e.keep_with_next = heading;
      doc_.push(std::move(e));
      first = false;
    }
  }

  void push_pdf_break(double lines) { doc_.push(pdf::line_break(lines)); }

  // Lines gathered since the last flush are joined with single spaces and cleaned once as a whole,
  // so a link split across source lines is still reduced to its text. A paragraph that cleans to
  // nothing leaves no element and no break.
  void flush_research_paragraph() {
    if (paragraph_.empty()) return;
    std::string joined;
    for (size_t i = 0; i < paragraph_.size(); ++i) {
      if (i) joined.push_back(' ');
      joined += paragraph_[i];
    }
    paragraph_.clear();
    std::string cleaned = clean_research_inline_text(joined);
    if (cleaned.empty()) return;
    push_wrapped_lines(cleaned, 34, sized(12), Align::Left, true);
    push_pdf_break(0.25);
  }

  // Code lines are joined with newlines and rewrapped at width 48 in 9-point text, then pushed as
  // one padded, framed column.
  void push_research_code_block(const std::vector<std::string>& code) {
    std::string joined;
    for (size_t i = 0; i < code.size(); ++i) {
      if (i) joined.push_back('\n');
      joined += code[i];
    }
    std::vector<Element> lines;
    for (auto& line : wrap_text(joined, 48)) lines.push_back(pdf::styled(pdf::paragraph(std::move(line)), sized(9)));
    doc_.push(pdf::framed(pdf::padded(pdf::column(std::move(lines)), {2, 4, 2, 4})));
    push_pdf_break(0.35);
  }

  // Continuation lines are indented by the marker's length in code points, not bytes. The two-byte
  // "·" plus its space gives two characters, so wrapped lines start under the text.
  void push_research_list_item(std::string_view marker, std::string_view text) {
    std::string prefix = fmt::format("{} ", marker);
    size_t prefix_chars = 0;
    for (size_t i = 0; i < prefix.size();) {
      uint32_t cp;
      i += core::decode_utf8_at(prefix, i, cp);
      ++prefix_chars;
    }
    bool first = true;
    for (auto& line : wrap_text(text, 32)) {
      std::string shown = first ? prefix + line : std::string(prefix_chars, ' ') + line;
      doc_.push(pdf::styled(pdf::paragraph(std::move(shown)), sized(12)));
      first = false;
    }
    push_pdf_break(0.15);
  }

  // Each wrapped line gets its own bar prefix, so the bar runs down the whole quote. The caller
  // removed only the first ">", so a nested quote keeps its inner mark.
  void push_quote(std::string_view rest) {
    std::string text = clean_research_inline_text(core::trim_space(rest));
    std::vector<Element> lines;
    for (auto& line : wrap_text(text, 31))
      lines.push_back(pdf::styled(pdf::paragraph("│ " + line), sized(11, false, true)));
    doc_.push(pdf::padded(pdf::column(std::move(lines)), {1, 0, 1, 4}));
    push_pdf_break(0.25);
  }

  void push_heading(int level, std::string_view text) {
    // Flushing first puts any pending paragraph above the heading.
    flush_research_paragraph();
    std::string cleaned = clean_research_inline_text(text);
    struct Level {
      int size;
      size_t width;
      double before, after;
    };
    static constexpr Level levels[] = {{16, 24, 1.2, 0.65}, {14, 27, 0.9, 0.45}, {12, 31, 0.65, 0.3}};
    // Callers pass only levels 1 to 3, which index this table. For example, level 1 is 16-point
    // bold wrapped at 24, with breaks of 1.2 before and 0.65 after.
    const Level& l = levels[level - 1];
    push_pdf_break(l.before);
    push_wrapped_lines(cleaned, l.width, sized(l.size, true), Align::Left, false, true);
    push_pdf_break(l.after);
    // Reference mode starts only on a heading that cleans to exactly "参考文献". classify tests this
    // flag before it looks for headings, so once the flag is set it lasts to the end of the
    // content.
    references_ = cleaned == "参考文献";
  }

  // The order of the tests decides each line's kind. Rules are tested before list items, so "- -
  // -" is a rule and not an item.
  void classify(std::string_view line) {
    const std::string_view t = core::trim_space(line);
    // A fence line toggles code mode whatever follows the backticks, and the text after them is
    // dropped.
    if (t.starts_with("```")) {
      flush_research_paragraph();
      if (in_code_) {
        push_research_code_block(code_);
        code_.clear();
        in_code_ = false;
      } else {
        in_code_ = true;
      }
      return;
    }
    if (in_code_) {
      // Code lines keep their untrimmed original text.
      code_.emplace_back(line);
      return;
    }
    if (t.empty()) {
      flush_research_paragraph();
      push_pdf_break(0.2);
      return;
    }
    if (is_rule(t)) {
      flush_research_paragraph();
      push_pdf_break(0.8);
      return;
    }
    if (references_) {
      flush_research_paragraph();
      // Each reference line is set on its own at width 38 and is not joined with its neighbours.
      push_wrapped_lines(clean_research_inline_text(t), 38, sized(11), Align::Left, false);
      push_pdf_break(0.12);
      return;
    }
    if (classify_heading(t)) return;
    // Only labelled lines reach this test, because a bare "摘要" or "关键词" has already been taken as
    // a heading.
    if (t.starts_with("摘要：") || t.starts_with("摘要:") || t.starts_with("关键词：") || t.starts_with("关键词:")) {
      flush_research_paragraph();
      push_wrapped_lines(clean_research_inline_text(t), 36, sized(12), Align::Left, false);
      push_pdf_break(0.35);
      return;
    }
    if (t.starts_with("- ") || t.starts_with("* ") || t.starts_with("+ ")) {
      flush_research_paragraph();
      // The marker and its space are cut before cleaning, so every bullet shows as "·".
      push_research_list_item("·", core::trim_space(clean_research_inline_text(t.substr(2))));
      return;
    }
    if (t.starts_with(">")) {
      flush_research_paragraph();
      push_quote(t.substr(1));
      return;
    }
    // Any other line is held until a line of a different kind, or finish, flushes it.
    paragraph_.emplace_back(t);
  }

  // Must run once after the last line. It flushes the pending paragraph and still prints a code
  // block whose closing fence never came.
  void finish() {
    flush_research_paragraph();
    if (in_code_ && !code_.empty()) push_research_code_block(code_);
  }

 private:
  // Three or more of "*", "-" or "_" in any mix, with any white space between them: "* - _"
  // counts, but "--" does not.
  static bool is_rule(std::string_view t) {
    size_t marks = 0;
    for (size_t i = 0; i < t.size();) {
      uint32_t cp;
      i += core::decode_utf8_at(t, i, cp);
      if (core::is_white_space(cp)) continue;
      if (cp != '*' && cp != '-' && cp != '_') return false;
      ++marks;
    }
    return marks >= 3;
  }

  // Rules 6 to 11 of the line kinds; true when the line was a heading.
  bool classify_heading(std::string_view t) {
    // One to three leading hashes followed by text make a heading of that level, with no space
    // needed. "## 方法 ##" gives level 2 "方法". Four or more hashes fall through to the tests below.
    size_t hashes = 0;
    while (hashes < t.size() && t[hashes] == '#') ++hashes;
    if (hashes >= 1 && hashes <= 3) {
      std::string_view rest = core::trim_space(t.substr(hashes));
      if (!rest.empty()) {
        while (rest.ends_with('#')) rest.remove_suffix(1);
        push_heading(static_cast<int>(hashes), core::trim_space(rest));
        return true;
      }
      // A line of hashes alone is no heading of any kind.
      return false;
    }
    // Only exact matches count, so a word followed by more text is not a heading here.
    static constexpr std::string_view words[] = {"参考文献", "关键词", "摘要", "引言", "绪论",
                                                 "正文",     "结语",   "结论", "附录", "致谢"};
    for (auto w : words) {
      if (t == w) {
        push_heading(1, t);
        return true;
      }
    }
    // Level 1 when 章, 节 or 篇 appears anywhere after "第", as in "第三章 结果".
    if (t.starts_with("第")) {
      std::string_view after = t.substr(std::string_view("第").size());
      if (contains(after, "章") || contains(after, "节") || contains(after, "篇")) {
        push_heading(1, t);
        return true;
      }
    }
    // Level 2 for a numeral first character with "、" or full-width "．" anywhere in the line, as in
    // "一、背景".
    if (is_chinese_numeral(first_char(t)) && (contains(t, "、") || contains(t, "．"))) {
      push_heading(2, t);
      return true;
    }
    // Level 3 for a full-width bracket holding only numerals, as in "（二）方法". The test close > 0
    // refuses "（）".
    if (t.starts_with("（")) {
      std::string_view inner = t.substr(std::string_view("（").size());
      size_t close = inner.find("）");
      if (close != std::string_view::npos && close > 0) {
        bool numerals = true;
        for (size_t i = 0; i < close && numerals;) {
          uint32_t cp;
          i += core::decode_utf8_at(inner, i, cp);
          numerals = is_chinese_numeral(cp);
        }
        if (numerals) {
          push_heading(3, t);
          return true;
        }
      }
    }
    // Level 3 for ASCII digits, a dot and then white space, as in "1. 引言". Neither "1.2 结果" nor a
    // bare "1." matches.
    size_t dot = t.find('.');
    if (dot != std::string_view::npos && dot > 0 && dot + 1 < t.size()) {
      bool digits = true;
      for (size_t i = 0; i < dot; ++i) digits = digits && t[i] >= '0' && t[i] <= '9';
      uint32_t after;
      core::decode_utf8_at(t, dot + 1, after);
      if (digits && core::is_white_space(after)) {
        push_heading(3, t);
        return true;
      }
    }
    return false;
  }

  pdf::Document& doc_;
  bool in_code_ = false;
  bool references_ = false;
  std::vector<std::string> paragraph_;
  std::vector<std::string> code_;
};

}  // namespace

pdf::Element research_page_header(const std::string& title, int page) {
  // One line: a long title is cut, else every page would set all of it again above its text.
  constexpr size_t kHeaderTitleChars = 36;
  // Truncation counts code points, not bytes, and the ellipsis appears only when characters were
  // dropped. A 40-character title on page 3 shows its first 36 characters, "…", four spaces and
  // "3".
  std::string_view shown = leading_chars(title, kHeaderTitleChars);
  std::string text = page <= 1 ? std::string()
                               : fmt::format("{}{}    {}", shown, shown.size() < title.size() ? "…" : "", page);
  return pdf::styled(pdf::paragraph(std::move(text), Align::Center), sized(9));
}

std::string research_date_text(int64_t updated_at_ms) {
  // Floor division, so instants before 1970 fall on the right day.
  int64_t seconds = updated_at_ms / 1000;
  // With -1500 ms, the division gives -1 and the remainder -500, so seconds becomes -2, the floor
  // of -1.5.
  if (updated_at_ms % 1000 < 0) --seconds;
  std::time_t when = static_cast<std::time_t>(seconds);
  std::tm local{};
  // Years beyond what a calendar date type holds (std::chrono::year) count as unrepresentable.
  if (!::localtime_r(&when, &local) || local.tm_year + 1900 > 32767 || local.tm_year + 1900 < -32767) {
    std::time_t now = std::time(nullptr);
    ::localtime_r(&now, &local);
  }
  char buf[64];
  // strftime returns 0 when the text would not fit, which gives an empty string. This format stays
  // well under 64 bytes.
  size_t n = std::strftime(buf, sizeof buf, "%Y年%m月%d日", &local);
  return std::string(buf, n);
}

core::Result<std::string> export_lab_research_pdf(const std::string& title, const std::string& module,
                                                  const std::string& content, int64_t updated_at_ms,
                                                  uint64_t word_count, const std::string& save_path,
                                                  const FontCandidates& fonts) {
  auto path = export_target(save_path, ".pdf");
  if (!path) return core::fail(path.error());
  auto family = load_cjk_font_family(fonts);
  if (!family) return core::fail(family.error());

  pdf::Document doc(*family);
  doc.set_font_size(12);
  doc.set_line_spacing(1.35);
  // The lambda captures title by value, so the decorator does not depend on the caller's string.
  doc.decorator = pdf::PageDecorator{{25, 32, 25, 32}, [title](int page) { return research_page_header(title, page); }};

  ResearchWriter w(doc);
  // The title is set in 24-point bold, centred and wrapped at 18 full-width characters.
  w.push_wrapped_lines(title, 18, sized(24, true), Align::Center, false);
  w.push_pdf_break(1);
  doc.push(pdf::styled(pdf::paragraph(fmt::format("研究模块：{}    更新日期：{}    总字数：{} 字", module,
                                                  research_date_text(updated_at_ms), word_count),
                                      Align::Center),
                       sized(11)));
  w.push_pdf_break(1.2);

  size_t pos = 0;
  // Splits on "\n" and drops a "\r" just before it, so CRLF text reads the same. A final newline
  // adds no empty line, and empty content leaves only the title block.
  while (pos < content.size()) {
    size_t end = content.find('\n', pos);
    std::string_view line(content.data() + pos, (end == std::string::npos ? content.size() : end) - pos);
    if (end != std::string::npos && line.ends_with('\r')) line.remove_suffix(1);
    w.classify(line);
    pos = end == std::string::npos ? content.size() : end + 1;
  }
  w.finish();

  if (auto st = pdf::render_to_file(doc, *path); !st) return core::fail(fmt::format("PDF 渲染失败: {}", st.error()));
  return *path;
}

}  // namespace exporting
