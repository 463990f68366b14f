#pragma once
// The document model of our PDF writer: styled paragraphs, breaks, padded and framed blocks and
// vertical stacks on A4 pages, with optional page margins and a header built for every page.
// pdf_render.cc lays it out with pango and writes it through cairo's PDF surface.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace exporting::pdf {

inline constexpr double kPageWidthMm = 210;
inline constexpr double kPageHeightMm = 297;

// One face of a font file: the file, the face's index inside it and the family name
// fontconfig knows it by.
struct FontFace {
  std::string path;
  int index = 0;
  std::string family;
};

// Regular, bold, italic and bold italic; the system's Chinese fonts fill all four with one face.
struct FontFamily {
  FontFace regular, bold, italic, bold_italic;
};

// Checks font data as the writer would embed it: TrueType or OpenType, or a collection whose
// face is picked by `wanted_family` (or as the Simplified Chinese one) when it holds several.
// The error is the reason, e.g. "The font is not scalable".
core::Result<FontFace> load_font_data(const std::string& data, const std::string& path,
                                      const std::string& wanted_family);

struct Style {
  std::optional<int> font_size;       // points; 12 when nothing sets it
  std::optional<double> line_spacing;  // factor; 1 when nothing sets it
  bool bold = false;
  bool italic = false;

  // This style with `over` applied on top: its size and spacing when set, its flags switched on.
  Style merged(const Style& over) const;
};

enum class Align { Left, Center };

// Millimetres, always in this order.
struct Margins {
  double top = 0, right = 0, bottom = 0, left = 0;
};

struct Element {
  enum class Kind { Paragraph, Break, Padded, Framed, Column };
  Kind kind = Kind::Paragraph;
  std::string text;                // paragraph
  Align align = Align::Left;       // paragraph
  double lines = 0;                // break: lines of the style that applies
  Margins margins;                 // padded
  std::vector<Element> children;   // padded and framed: one; column: any number
  std::optional<Style> style;      // an element's own style, over the one it sits in
  // A heading: set on the page of the first line of text after it (across the breaks between).
  bool keep_with_next = false;
};

Element paragraph(std::string text, Align align = Align::Left);
Element line_break(double lines);
Element padded(Element inner, Margins margins);
// Padded break: top margin, `lines` lines, bottom margin.
Element padded_break(Margins margins, double lines);
Element framed(Element inner);
Element column(std::vector<Element> items);
Element styled(Element inner, const Style& style);
Element kept_with_next(Element inner);

struct PageDecorator {
  Margins margins;
  std::function<Element(int page)> header;  // pages count from 1
};

struct Document {
  FontFamily family;
  Style base;
  std::optional<PageDecorator> decorator;
  std::vector<Element> elements;

  explicit Document(FontFamily f) : family(std::move(f)) {}
  void set_font_size(int points) { base.font_size = points; }
  void set_line_spacing(double factor) { base.line_spacing = factor; }
  void push(Element e) { elements.push_back(std::move(e)); }
};

// Lays the document out over as many pages as needed and writes it to `path`, replacing any
// file there only once the whole document is ready. The error is the writer's message:
// "Could not create file {}", "Failed to load PDF font", "Failed to save document".
core::Status render_to_file(const Document& doc, const std::string& path);

}  // namespace exporting::pdf
