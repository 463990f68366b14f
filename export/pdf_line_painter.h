#pragma once
// Draws pango's laid-out lines onto the PDF surface, the way pango_cairo_show_layout_line does,
// except for runs set in a CFF-flavoured font (the OpenType Chinese fonts): those go through a
// face of our own that cairo embeds from the glyph outlines. cairo 1.16's CFF subsetter loses the
// subroutines of a glyph whose first hint mask follows drawing operators, and the glyph comes out
// blank (every 如 of Noto Sans CJK SC).
#include <cairo.h>
#include <pango/pango.h>

#include <map>
#include <string>
#include <utility>

namespace exporting::pdf {

// Lives until the PDF surface is finished: cairo embeds the fonts then, from the faces as they
// are marked at that moment.
class LinePainter {
 public:
  LinePainter() = default;
  LinePainter(const LinePainter&) = delete;
  LinePainter& operator=(const LinePainter&) = delete;
  ~LinePainter();

  // Draws `line` with the start of its baseline at the current point.
  void show_line(cairo_t* cr, PangoLayoutLine* line);

 private:
  // The font to draw a pango font's runs with, or null where pango draws them itself.
  cairo_scaled_font_t* outline_font(PangoFont* font);
  // A font of the document's own family at the layout's size, to carry the text of emoji.
  cairo_scaled_font_t* text_carrier(PangoLayout* layout);
  cairo_font_face_t* outline_face(const std::string& file, int index);

  // One face per font file and face index, so each font is embedded once whatever its sizes.
  std::map<std::pair<std::string, int>, cairo_font_face_t*> faces_;
  // Each key holds a reference to its pango font, so that the address is not reused meanwhile.
  std::map<PangoFont*, cairo_scaled_font_t*> fonts_;
};

}  // namespace exporting::pdf
