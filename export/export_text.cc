/*
 * Turns chapter bodies into plain text and shapes the names and paths exports are written under.
 * html_to_plain_text picks one of two paths with a cheap probe for three opening tags: strip_tags
 * for markup, or strip_markdown, which splits the body into lines and cleans each one separately.
 * replace_all serves both paths, decoding entities after tags are gone and deleting emphasis marks
 * from Markdown lines.
 */
#include "export/export_text.h"

#include <cctype>

#include "core/text_space.h"

namespace exporting {

std::string sanitize_export_file_name(std::string_view title) {
  std::string out;
  out.reserve(title.size());
  for (char c : title) {
    switch (c) {
      // These characters are dropped, not replaced, so "A/B: C" becomes "AB_C".
      case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
      // A NUL would cut the path short when it reaches the system.
      case '\0':
        break;
      case ' ':
        out.push_back('_');
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // An empty `from` would never advance `pos`, and text with no match is left without copying.
  if (from.empty() || text.find(from) == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (true) {
    size_t hit = text.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos);
    out.append(to);
    // The search resumes after the match, so replaced text is never rescanned: "aa" to "a" turns
    // "aaaa" into "aa".
    pos = hit + from.size();
  }
  out.append(text, pos);
  text = std::move(out);
}

namespace {

std::string strip_tags(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  bool in_tag = false;
  for (char c : body) {
    if (c == '<') {
      in_tag = true;
    } else if (c == '>') {
      in_tag = false;
    } else if (!in_tag) {
      out.push_back(c);
    }
  }
  // Entities are decoded only after tags are removed, so "&lt;b&gt;" survives as the visible text
  // "<b>".
  for (auto [from, to] : {std::pair{"&nbsp;", " "}, {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""},
                          {"&#39;", "'"}}) {
    replace_all(out, from, to);
  }
  return out;
}

// "***", "---", "_ _ _" and the like: only marks and spaces, at least three marks.
bool is_thematic_break(std::string_view line) {
  size_t marks = 0;
  for (char c : line) {
    if (c == '*' || c == '-' || c == '_') {
      ++marks;
    } else if (c != ' ') {
      return false;
    }
  }
  // "- -" has two marks and is kept as text, while mixed marks such as "*-_" count as a break.
  return marks >= 3;
}

std::string_view drop_line_marker(std::string_view line) {
  // Only one marker is removed, so "> - item" becomes "- item".
  for (std::string_view marker : {"#### ", "### ", "## ", "# ", "> ", "- ", "* "}) {
    if (line.starts_with(marker)) return line.substr(marker.size());
  }
  size_t digits = 0;
  while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
  // An ordered-list marker is any run of digits, possibly none, before ". ": "12. Step" becomes
  // "Step".
  if (line.substr(digits).starts_with(". ")) return line.substr(digits + 2);
  return line;
}

std::string markdown_line_to_text(std::string_view raw) {
  std::string_view line = core::trim_space(raw);
  // Blank lines and breaks become empty lines rather than vanishing, so the output keeps one line
  // per input line.
  if (line.empty() || is_thematic_break(line)) return {};
  std::string out(drop_line_marker(line));
  // Every asterisk, "~~" and backtick goes, including those inside words: "2*3" becomes "23".
  for (std::string_view mark : {"***", "**", "*", "~~", "`"}) replace_all(out, mark, "");
  return out;
}

std::string strip_markdown(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  size_t pos = 0;
  bool first = true;
  while (pos < body.size()) {
    size_t end = body.find('\n', pos);
    size_t next = end == std::string_view::npos ? body.size() : end + 1;
    std::string_view line = body.substr(pos, (end == std::string_view::npos ? body.size() : end) - pos);
    // A "\r" is stripped only where a "\n" follows, which handles CRLF line ends.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    // Lines are joined, not terminated, so "a\nb\n" gives "a\nb" with no empty last line.
    if (!first) out.push_back('\n');
    out += markdown_line_to_text(line);
    first = false;
    pos = next;
  }
  return out;
}

}  // namespace

std::string html_to_plain_text(std::string_view body) {
  // Only these exact tags are probed; a body whose only tags are "<p class=...>" is read as
  // Markdown.
  bool tagged = body.find("<p>") != std::string_view::npos || body.find("<h1>") != std::string_view::npos ||
                body.find("<div>") != std::string_view::npos;
  return tagged ? strip_tags(body) : strip_markdown(body);
}

std::string ensure_file_extension(std::string_view path, std::string_view extension) {
  // The extensions asked for (".md", ".txt", ".pdf") hold only ASCII letters, and no non-ASCII
  // character lower-cases to one of them, so lower-casing ASCII compares as full lower-casing would.
  bool has = path.size() >= extension.size();
  // The path's tail is lower-cased and compared, so "Book.MD" is kept for ".md" and "book" becomes
  // "book.md". An empty extension always counts as present.
  for (size_t i = 0; has && i < extension.size(); ++i) {
    char c = path[path.size() - extension.size() + i];
    has = std::tolower(static_cast<unsigned char>(c)) == static_cast<unsigned char>(extension[i]);
  }
  return has ? std::string(path) : std::string(path) + std::string(extension);
}

}  // namespace exporting
