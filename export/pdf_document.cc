/*
 * Builders for the element tree, each returning an Element by value. Wrappers such as padded and
 * framed move their inner element into `children`, while styled and kept_with_next change the
 * element they are given and hand it back.
 */
#include "export/pdf_document.h"

namespace exporting::pdf {

Style Style::merged(const Style& over) const {
  Style out = *this;
  // An unset size or spacing in `over` keeps this style's value, and flags can only be switched
  // on: a bold base stays bold.
  if (over.font_size) out.font_size = over.font_size;
  if (over.line_spacing) out.line_spacing = over.line_spacing;
  out.bold = bold || over.bold;
  out.italic = italic || over.italic;
  return out;
}

Element paragraph(std::string text, Align align) {
  Element e;
  e.kind = Element::Kind::Paragraph;
  e.text = std::move(text);
  e.align = align;
  return e;
}

Element line_break(double lines) {
  Element e;
  e.kind = Element::Kind::Break;
  e.lines = lines;
  return e;
}

Element padded(Element inner, Margins margins) {
  Element e;
  e.kind = Element::Kind::Padded;
  e.margins = margins;
  e.children.push_back(std::move(inner));
  return e;
}

Element padded_break(Margins margins, double lines) { return padded(line_break(lines), margins); }

Element framed(Element inner) {
  Element e;
  e.kind = Element::Kind::Framed;
  e.children.push_back(std::move(inner));
  return e;
}

Element column(std::vector<Element> items) {
  Element e;
  e.kind = Element::Kind::Column;
  e.children = std::move(items);
  return e;
}

Element styled(Element inner, const Style& style) {
  // The element's own style goes on top, so an inner size of 14 wrapped in a style of size 10
  // stays 14.
  inner.style = inner.style ? style.merged(*inner.style) : style;
  return inner;
}

Element kept_with_next(Element inner) {
  inner.keep_with_next = true;
  return inner;
}

}  // namespace exporting::pdf
