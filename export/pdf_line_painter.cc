#include "export/pdf_line_painter.h"

#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-font.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace exporting::pdf {

namespace {

// A synthesis flag that cairo does not know: the glyphs stay the font's own, but a face that
// reports itself synthesised is embedded from its outlines instead of by the CFF subsetter.
constexpr unsigned kOutlinesOnly = 1u << 30;

// The alpha of the glyphs that carry the text of emoji: not clear to cairo, unseen on paper.
constexpr double kFaint = 0.01;

bool skipped(PangoGlyph glyph) { return glyph == PANGO_GLYPH_EMPTY || glyph == PANGO_GLYPH_INVALID_INPUT; }

// A character no font has: pango draws its box with the code in it.
bool unknown(PangoGlyph glyph) { return !skipped(glyph) && (glyph & PANGO_GLYPH_UNKNOWN_FLAG); }

double points(int pango_units) { return pango_units / double(PANGO_SCALE); }

// Where each glyph's advance starts, in the order the glyphs are drawn from `x` on.
std::vector<double> pen_positions(const PangoGlyphString* glyphs, double x) {
  std::vector<double> pen(static_cast<size_t>(glyphs->num_glyphs));
  for (int i = 0; i < glyphs->num_glyphs; ++i) {
    pen[i] = x;
    x += points(glyphs->glyphs[i].geometry.width);
  }
  return pen;
}

// Draws the boxes pango shows for the characters no font has, as outlines: drawn as text, the
// hex digits inside them would take the characters' place in the text layer.
void show_unknown_boxes(cairo_t* cr, PangoGlyphItem* run, const std::vector<double>& pen, double baseline) {
  const PangoGlyphString* glyphs = run->glyphs;
  for (int i = 0; i < glyphs->num_glyphs; ++i) {
    if (!unknown(glyphs->glyphs[i].glyph)) continue;
    PangoGlyphString* box = pango_glyph_string_new();
    pango_glyph_string_set_size(box, 1);
    box->glyphs[0] = glyphs->glyphs[i];
    box->log_clusters[0] = 0;
    cairo_new_path(cr);
    cairo_move_to(cr, pen[i], baseline);
    pango_cairo_glyph_string_path(cr, run->item->analysis.font, box);
    cairo_fill(cr);
    pango_glyph_string_free(box);
  }
}

// Writes `text` on a glyph of `font` at `x`, too faint to be seen (cairo drops anything fainter
// than 1/256 as clear), so that it is in the text layer where something else is drawn.
void show_faint_text(cairo_t* cr, std::string_view text, cairo_scaled_font_t* font, unsigned long carrier, double x,
                     double baseline) {
  cairo_glyph_t glyph{carrier, x, baseline};
  cairo_text_cluster_t cluster{static_cast<int>(text.size()), 1};
  cairo_save(cr);
  cairo_set_scaled_font(cr, font);
  cairo_set_source_rgba(cr, 0, 0, 0, kFaint);
  cairo_show_text_glyphs(cr, text.data(), static_cast<int>(text.size()), &glyph, 1, &cluster, 1,
                         cairo_text_cluster_flags_t{});
  cairo_restore(cr);
}

// Draws the glyphs of one run with their text, so that the text stays searchable. A cluster
// without a glyph of its own (a variation selector, a joiner) gives its text to the cluster
// before it, else it would drop out of the text layer; the text of a character no font has is
// carried by `carrier` (a glyph of `text_font`) where its box is drawn.
void show_run(cairo_t* cr, const char* text, PangoGlyphItem* run, cairo_scaled_font_t* font, double x,
              double baseline, cairo_scaled_font_t* text_font, unsigned long carrier) {
  const PangoGlyphString* glyphs = run->glyphs;
  const std::vector<double> pen = pen_positions(glyphs, x);

  // Clusters in text order; a right-to-left run lists its glyphs from the right.
  const bool backward = run->item->analysis.level & 1;
  std::vector<cairo_glyph_t> drawn;
  std::vector<cairo_text_cluster_t> clusters;
  std::string shown;        // the text of the clusters drawn here, in order
  std::string unattached;   // text of glyphless clusters before the first drawn one
  PangoGlyphItemIter iter;
  for (gboolean more = pango_glyph_item_iter_init_start(&iter, run, text); more;
       more = pango_glyph_item_iter_next_cluster(&iter)) {
    const std::string_view piece(text + iter.start_index, static_cast<size_t>(iter.end_index - iter.start_index));
    int count = 0;
    bool boxed = false;
    const int step = iter.start_glyph <= iter.end_glyph ? 1 : -1;
    for (int i = iter.start_glyph; i != iter.end_glyph; i += step) {
      const PangoGlyphInfo& g = glyphs->glyphs[i];
      boxed = boxed || unknown(g.glyph);
      if (skipped(g.glyph) || unknown(g.glyph)) continue;
      drawn.push_back(cairo_glyph_t{g.glyph, pen[i] + points(g.geometry.x_offset),
                                    baseline + points(g.geometry.y_offset)});
      ++count;
    }
    if (count == 0 && boxed && text_font && carrier) {
      show_faint_text(cr, piece, text_font, carrier, pen[static_cast<size_t>(iter.start_glyph)], baseline);
    } else if (count == 0 && !clusters.empty()) {
      clusters.back().num_bytes += static_cast<int>(piece.size());
      shown += piece;
    } else if (count == 0) {
      unattached += piece;
    } else {
      clusters.push_back(cairo_text_cluster_t{static_cast<int>(unattached.size() + piece.size()), count});
      shown += unattached;
      shown += piece;
      unattached.clear();
    }
  }
  if (backward) std::reverse(drawn.begin(), drawn.end());

  if (!clusters.empty()) {
    cairo_save(cr);
    cairo_set_scaled_font(cr, font);
    cairo_show_text_glyphs(cr, shown.data(), static_cast<int>(shown.size()), drawn.data(),
                           static_cast<int>(drawn.size()), clusters.data(), static_cast<int>(clusters.size()),
                           backward ? CAIRO_TEXT_CLUSTER_FLAG_BACKWARD : cairo_text_cluster_flags_t{});
    cairo_restore(cr);
  }
  show_unknown_boxes(cr, run, pen, baseline);
}

bool has_colour_glyphs(PangoFont* font) {
  FcBool colour = FcFalse;
  return PANGO_IS_FC_FONT(font) &&
         FcPatternGetBool(pango_fc_font_get_pattern(PANGO_FC_FONT(font)), FC_COLOR, 0, &colour) == FcResultMatch &&
         colour;
}

// A glyph of `font` to carry the text of a cluster drawn otherwise: a full stop, which cairo
// still writes (it drops glyphs without ink). Zero (the box of .notdef) when the font has none.
unsigned long carrier_glyph(cairo_scaled_font_t* font) {
  cairo_glyph_t* glyphs = nullptr;
  int count = 0;
  unsigned long index = 0;
  if (cairo_scaled_font_text_to_glyphs(font, 0, 0, ".", 1, &glyphs, &count, nullptr, nullptr, nullptr) ==
          CAIRO_STATUS_SUCCESS &&
      count == 1)
    index = glyphs[0].index;
  cairo_glyph_free(glyphs);
  return index;
}

// cairo draws colour glyphs (emoji) as pictures and leaves their text out; this writes the text
// of each cluster of such a run on a glyph where the cluster is drawn, too faint to be seen
// (cairo drops anything fainter than 1/256 as clear).
void show_run_text(cairo_t* cr, const char* text, PangoGlyphItem* run, cairo_scaled_font_t* font, double x,
                   double baseline) {
  const unsigned long carrier = carrier_glyph(font);
  if (carrier == 0) return;
  const std::vector<double> pen = pen_positions(run->glyphs, x);
  PangoGlyphItemIter iter;
  for (gboolean more = pango_glyph_item_iter_init_start(&iter, run, text); more;
       more = pango_glyph_item_iter_next_cluster(&iter)) {
    if (iter.start_glyph == iter.end_glyph) continue;
    show_faint_text(cr, std::string_view(text + iter.start_index, static_cast<size_t>(iter.end_index - iter.start_index)),
                    font, carrier, pen[static_cast<size_t>(iter.start_glyph)], baseline);
  }
}

bool has_unknown_glyphs(const PangoGlyphString* glyphs) {
  for (int i = 0; i < glyphs->num_glyphs; ++i)
    if (unknown(glyphs->glyphs[i].glyph)) return true;
  return false;
}

}  // namespace

LinePainter::~LinePainter() {
  for (auto& [font, scaled] : fonts_) {
    if (scaled) cairo_scaled_font_destroy(scaled);
    g_object_unref(font);
  }
  for (auto& [key, face] : faces_) {
    if (!face) continue;
    cairo_ft_font_face_unset_synthesize(face, kOutlinesOnly);
    cairo_font_face_destroy(face);
  }
}

void LinePainter::show_line(cairo_t* cr, PangoLayoutLine* line) {
  double x = 0, y = 0;
  cairo_get_current_point(cr, &x, &y);
  const char* text = pango_layout_get_text(line->layout);
  for (GSList* l = line->runs; l; l = l->next) {
    auto* run = static_cast<PangoGlyphItem*>(l->data);
    const double baseline = y - points(run->y_offset);
    PangoFont* pango_font = run->item->analysis.font;
    cairo_scaled_font_t* font = outline_font(pango_font);
    // A run with boxes is drawn here whatever its font, so that the boxes' digits stay out of the text.
    if (!font && has_unknown_glyphs(run->glyphs) && !has_colour_glyphs(pango_font) && PANGO_IS_CAIRO_FONT(pango_font))
      font = pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(pango_font));
    if (font) {
      cairo_scaled_font_t* carrier_font = has_unknown_glyphs(run->glyphs) ? text_carrier(line->layout) : nullptr;
      show_run(cr, text, run, font, x, baseline, carrier_font, carrier_font ? carrier_glyph(carrier_font) : 0);
    } else {
      cairo_move_to(cr, x, baseline);
      pango_cairo_show_glyph_item(cr, text, run);
      if (has_colour_glyphs(run->item->analysis.font))
        if (cairo_scaled_font_t* carrier = text_carrier(line->layout)) show_run_text(cr, text, run, carrier, x, baseline);
    }
    x += points(pango_glyph_string_get_width(run->glyphs));
  }
}

cairo_scaled_font_t* LinePainter::text_carrier(PangoLayout* layout) {
  PangoFont* font = pango_context_load_font(pango_layout_get_context(layout), pango_layout_get_font_description(layout));
  if (!font) return nullptr;
  cairo_scaled_font_t* carrier = outline_font(font);
  if (!carrier && PANGO_IS_CAIRO_FONT(font)) carrier = pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(font));
  g_object_unref(font);  // the cache holds its own reference
  return carrier;
}

cairo_font_face_t* LinePainter::outline_face(const std::string& file, int index) {
  auto key = std::pair{file, index};
  if (auto it = faces_.find(key); it != faces_.end()) return it->second;
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FILE, reinterpret_cast<const FcChar8*>(file.c_str()));
  FcPatternAddInteger(pattern, FC_INDEX, index);
  // cairo keeps one face per file and options while any font made from it lives, so the face
  // of an earlier document comes back here (with the fonts and glyph outlines cached for it)
  // once the mark is taken off again at the end; pango asks for its faces with fuller patterns.
  // Documents are rendered one at a time (render_to_file holds a lock), so no other document
  // takes the mark off while this one still needs it.
  cairo_font_face_t* face = cairo_ft_font_face_create_for_pattern(pattern);
  FcPatternDestroy(pattern);
  if (cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS) {
    cairo_font_face_destroy(face);
    face = nullptr;
  } else {
    cairo_ft_font_face_set_synthesize(face, kOutlinesOnly);
  }
  faces_.emplace(std::move(key), face);
  return face;
}

cairo_scaled_font_t* LinePainter::outline_font(PangoFont* font) {
  if (auto it = fonts_.find(font); it != fonts_.end()) return it->second;
  cairo_scaled_font_t* made = nullptr;
  FcPattern* pattern = PANGO_IS_FC_FONT(font) ? pango_fc_font_get_pattern(PANGO_FC_FONT(font)) : nullptr;
  FcChar8* format = nullptr;
  FcChar8* file = nullptr;
  int index = 0;
  cairo_scaled_font_t* pango_font = PANGO_IS_CAIRO_FONT(font) ? pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(font)) : nullptr;
  if (pattern && pango_font && FcPatternGetString(pattern, FC_FONTFORMAT, 0, &format) == FcResultMatch &&
      std::strcmp(reinterpret_cast<const char*>(format), "CFF") == 0 &&
      FcPatternGetString(pattern, FC_FILE, 0, &file) == FcResultMatch) {
    FcPatternGetInteger(pattern, FC_INDEX, 0, &index);
    if (cairo_font_face_t* face = outline_face(reinterpret_cast<const char*>(file), index)) {
      // The same size and options as pango's own font, so the glyphs land where pango measured them.
      cairo_matrix_t matrix, ctm;
      cairo_scaled_font_get_font_matrix(pango_font, &matrix);
      cairo_scaled_font_get_ctm(pango_font, &ctm);
      cairo_font_options_t* options = cairo_font_options_create();
      cairo_scaled_font_get_font_options(pango_font, options);
      made = cairo_scaled_font_create(face, &matrix, &ctm, options);
      cairo_font_options_destroy(options);
      if (cairo_scaled_font_status(made) != CAIRO_STATUS_SUCCESS) {
        cairo_scaled_font_destroy(made);
        made = nullptr;
      }
    }
  }
  g_object_ref(font);
  fonts_.emplace(font, made);
  return made;
}

}  // namespace exporting::pdf
