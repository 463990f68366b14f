// Lays a document out with pango (CJK line breaking) and writes it through cairo's PDF surface,
// which embeds each font used as a subset. The document's own font files come first; the other
// fonts installed here set only the characters those files lack (emoji, Arabic, rare ideographs).
#include <cairo-pdf.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "core/files.h"
#include "core/utf8.h"
#include "export/export_file.h"
#include "export/pdf_document.h"
#include "export/pdf_line_painter.h"

namespace exporting::pdf {

namespace {

constexpr double kPointsPerMm = 72.0 / 25.4;
constexpr double kPageWidth = kPageWidthMm * kPointsPerMm;
constexpr double kPageHeight = kPageHeightMm * kPointsPerMm;
constexpr double kFrameLineWidth = 0.6;
// How far a line cut beforehand may be condensed to fit the column.
constexpr double kMaxCondense = 1.15;
// Room kept under a frame's top edge for its padding and first line.
constexpr double kFrameKeep = 6 * kPointsPerMm;

// Characters of UTF-8 text: its bytes that do not continue a character.
size_t char_count(std::string_view text) {
  size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// A noncharacter (U+FFFE, U+FFFF and the like in every plane, U+FDD0 to U+FDEF).
bool is_noncharacter(uint32_t cp) { return (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE; }

// The text as the layout can take it: pango stops at a NUL (the characters after it are still
// the author's), and cairo refuses to write a noncharacter, failing the whole document, so each
// one is shown as U+FFFD. `storage` holds the changed text when there is any change.
std::string_view drawable_text(std::string_view text, std::string& storage) {
  bool clean = text.find('\0') == std::string_view::npos;
  // Every noncharacter's UTF-8 starts EF B7 or EF BF (plane 0) or has BF BE/BF BF in its last two bytes.
  for (size_t i = 0; clean && i + 2 < text.size(); ++i) {
    const auto a = static_cast<unsigned char>(text[i]), b = static_cast<unsigned char>(text[i + 1]),
               c = static_cast<unsigned char>(text[i + 2]);
    clean = !((a == 0xEF && (b == 0xB7 || b == 0xBF)) || (b == 0xBF && (c == 0xBE || c == 0xBF)));
  }
  if (clean) return text;
  storage.clear();
  storage.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    uint32_t cp;
    const size_t len = core::decode_utf8_at(text, i, cp);
    if (cp == 0) {
      // dropped
    } else if (len > 1 && is_noncharacter(cp)) {
      core::append_utf8(storage, 0xFFFD);
    } else {
      storage.append(text.substr(i, len));
    }
    i += len;
  }
  return storage;
}

template <class T, void (*Free)(T*)>
struct Owned {
  T* p = nullptr;
  Owned() = default;
  explicit Owned(T* x) : p(x) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() {
    if (p) Free(p);
  }
};

void unref_layout(PangoLayout* p) { g_object_unref(p); }
// pango 1.50 keeps the configuration a font map was given, with its font set, after the map is
// gone; handing it back first frees it.
void release_font_map(PangoFontMap* p) {
  pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(p), nullptr);
  g_object_unref(p);
}
void unref_context(PangoContext* p) { g_object_unref(p); }
void free_desc(PangoFontDescription* d) { pango_font_description_free(d); }
void free_metrics(PangoFontMetrics* m) { pango_font_metrics_unref(m); }

// Where the content of the current box sits across the page.
struct Box {
  double left, right;
  Style style;
};

// A frame still open: its side edges are drawn on each page it reaches.
struct OpenFrame {
  double left, right;
  double segment_top;
};

class Layouter {
 public:
  Layouter(const Document& doc, cairo_t* cr, PangoContext* context, LinePainter& painter)
      : doc_(doc), cr_(cr), context_(context), painter_(painter), layout_(pango_layout_new(context)),
        header_layout_(pango_layout_new(context)) {
    pango_layout_set_wrap(layout_.p, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_wrap(header_layout_.p, PANGO_WRAP_WORD_CHAR);
    Margins m = doc.decorator ? doc.decorator->margins : Margins{};
    left_ = m.left * kPointsPerMm;
    right_ = kPageWidth - m.right * kPointsPerMm;
    top_ = m.top * kPointsPerMm;
    bottom_ = kPageHeight - m.bottom * kPointsPerMm;
  }

  void run() {
    start_page();
    Box page_box{left_, right_, Style{}.merged(doc_.base)};
    const auto& elements = doc_.elements;
    for (size_t i = 0; i < elements.size(); ++i) {
      // A heading that would end the page with its text on the next one starts that page.
      if (elements[i].keep_with_next && y_ > content_top_ + 0.01 &&
          y_ + height_to_text(elements, i, page_box) > bottom_ + 0.01)
        next_page();
      place(elements[i], page_box);
    }
  }

 private:
  struct Face {
    Owned<PangoFontDescription, free_desc> desc;
    double ascent = 0, height = 0;
  };

  const Face& face_for(const Style& style) {
    int size = style.font_size.value_or(12);
    const FontFace& slot = style.bold ? (style.italic ? doc_.family.bold_italic : doc_.family.bold)
                                      : (style.italic ? doc_.family.italic : doc_.family.regular);
    auto key = std::pair{size, slot.family};
    auto it = faces_.find(key);
    if (it != faces_.end()) return it->second;
    Face& face = faces_[key];
    face.desc.p = pango_font_description_new();
    pango_font_description_set_family(face.desc.p, slot.family.c_str());
    pango_font_description_set_absolute_size(face.desc.p, size * PANGO_SCALE);
    Owned<PangoFontMetrics, free_metrics> metrics(pango_context_get_metrics(context_, face.desc.p, nullptr));
    face.ascent = pango_font_metrics_get_ascent(metrics.p) / double(PANGO_SCALE);
    face.height = face.ascent + pango_font_metrics_get_descent(metrics.p) / double(PANGO_SCALE);
    return face;
  }

  double line_height(const Style& style) { return face_for(style).height * style.line_spacing.value_or(1.0); }

  void start_page() {
    ++page_;
    y_ = top_;
    if (doc_.decorator && doc_.decorator->header) {
      Box header_box{left_, right_, Style{}.merged(doc_.base)};
      in_header_ = true;
      place(doc_.decorator->header(page_), header_box);
      in_header_ = false;
    }
    content_top_ = y_;
    for (auto& frame : frames_) frame.segment_top = y_;
  }

  void next_page() {
    for (const auto& frame : frames_) draw_sides(frame, y_);
    cairo_show_page(cr_);
    start_page();
  }

  void draw_line(double x0, double y0, double x1, double y1) {
    cairo_set_line_width(cr_, kFrameLineWidth);
    cairo_move_to(cr_, x0, y0);
    cairo_line_to(cr_, x1, y1);
    cairo_stroke(cr_);
  }

  void draw_sides(const OpenFrame& f, double until) {
    draw_line(f.left, f.segment_top, f.left, until);
    draw_line(f.right, f.segment_top, f.right, until);
  }

  // The height from element `i` on, through the headings and breaks after it, to the end of
  // the first line of text that follows them.
  double height_to_text(const std::vector<Element>& elements, size_t i, const Box& box) {
    double height = 0;
    for (; i < elements.size(); ++i) {
      const Element& e = elements[i];
      const Style style = e.style ? box.style.merged(*e.style) : box.style;
      if (e.kind == Element::Kind::Paragraph) {
        if (!e.keep_with_next) return height + line_height(style);
        height += paragraph_height(e.text, style, box);
      } else if (e.kind == Element::Kind::Break) {
        height += e.lines * line_height(style);
      } else if (e.kind == Element::Kind::Padded && e.children.size() == 1 &&
                 e.children[0].kind == Element::Kind::Break) {
        const Style inner = e.children[0].style ? style.merged(*e.children[0].style) : style;
        height += (e.margins.top + e.margins.bottom) * kPointsPerMm + e.children[0].lines * line_height(inner);
      } else {
        return height;
      }
    }
    return height;
  }

  // The height of a paragraph set in the box; a text too long to measure cheaply counts as a page.
  double paragraph_height(std::string_view text, const Style& style, const Box& box) {
    constexpr size_t kMeasuredBytes = 16 * 1024;
    if (text.size() > kMeasuredBytes) return bottom_ - top_;
    std::string cleaned;
    const std::string_view shown = drawable_text(text, cleaned);
    pango_layout_set_font_description(layout_.p, face_for(style).desc.p);
    pango_layout_set_width(layout_.p, static_cast<int>(std::max(1.0, box.right - box.left) * PANGO_SCALE));
    pango_layout_set_text(layout_.p, shown.data(), static_cast<int>(shown.size()));
    return pango_layout_get_line_count(layout_.p) * line_height(style);
  }

  // Vertical space that does not fit ends the page; the next line starts the new one.
  void advance(double height) { y_ = std::min(y_ + height, in_header_ ? kPageHeight : bottom_); }

  void place(const Element& e, const Box& outer) {
    Box box = outer;
    if (e.style) box.style = outer.style.merged(*e.style);
    switch (e.kind) {
      case Element::Kind::Paragraph:
        place_paragraph(e, box);
        break;
      case Element::Kind::Break:
        advance(e.lines * line_height(box.style));
        break;
      case Element::Kind::Padded: {
        advance(e.margins.top * kPointsPerMm);
        Box inner{box.left + e.margins.left * kPointsPerMm, box.right - e.margins.right * kPointsPerMm, box.style};
        for (const auto& c : e.children) place(c, inner);
        advance(e.margins.bottom * kPointsPerMm);
        break;
      }
      case Element::Kind::Framed: {
        // A top edge alone at the foot of a page would be a frame around nothing.
        if (y_ + line_height(box.style) + kFrameKeep > bottom_ && y_ > content_top_ + 0.01) next_page();
        draw_line(box.left, y_, box.right, y_);
        frames_.push_back(OpenFrame{box.left, box.right, y_});
        for (const auto& c : e.children) place(c, box);
        draw_sides(frames_.back(), y_);
        draw_line(box.left, y_, box.right, y_);
        frames_.pop_back();
        break;
      }
      case Element::Kind::Column:
        for (const auto& c : e.children) place(c, box);
        break;
    }
  }

  void place_paragraph(const Element& e, const Box& box) {
    const Face& face = face_for(box.style);
    const double pitch = face.height * box.style.line_spacing.value_or(1.0);
    const double size = box.style.font_size.value_or(12);
    const double width = std::max(1.0, box.right - box.left);
    // The header is laid out while a body paragraph may be half placed, so it has its own layout.
    PangoLayout* layout = in_header_ ? header_layout_.p : layout_.p;
    pango_layout_set_font_description(layout, face.desc.p);

    std::string cleaned;
    const std::string_view text = drawable_text(e.text, cleaned);

    // Lines already cut to a character count can come out a little wider than the column.
    // Such a line is set condensed to the column's width rather than leave its last few
    // characters alone on a line of their own; anything wider is broken into lines here.
    // No glyph is wider than 1 em nor, in practice, narrower than a quarter of it.
    const double chars = static_cast<double>(char_count(text));
    if (chars * size <= width) {
      set_lines(layout, text, -1, 1.0, e.align, width, box.left, face, pitch);
      return;
    }
    if (chars * size / 4 <= width * kMaxCondense) {
      pango_layout_set_width(layout, -1);
      pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
      int natural = 0;
      pango_layout_get_size(layout, &natural, nullptr);
      const double natural_pt = natural / double(PANGO_SCALE);
      if (natural_pt <= width * kMaxCondense) {
        draw_layout(layout, e.align, width, box.left, face, pitch, natural_pt > width ? width / natural_pt : 1.0);
        return;
      }
    }
    set_lines(layout, text, static_cast<int>(width * PANGO_SCALE), 1.0, e.align, width, box.left, face, pitch);
  }

  // Shaping fails on very long runs (one paragraph of a few hundred thousand characters comes
  // back as a single line), so long texts are laid out a piece at a time: every line of a piece
  // but its last is set, and the next piece starts where that last line started.
  void set_lines(PangoLayout* layout, std::string_view text, int wrap_width, double squeeze, Align align,
                 double width, double left, const Face& face, double pitch) {
    pango_layout_set_width(layout, wrap_width);
    size_t start = 0;
    while (true) {
      size_t end = piece_end(text, start);
      pango_layout_set_text(layout, text.data() + start, static_cast<int>(end - start));
      if (end == text.size()) {
        draw_layout(layout, align, width, left, face, pitch, squeeze);
        return;
      }
      start += draw_layout(layout, align, width, left, face, pitch, squeeze, true);
    }
  }

  // Sets the layout's lines one under the other, starting a new page where one does not fit.
  // With `hold_last`, a last line that does not start the text is left unset and its start
  // answered, so that the caller lays it out again with what follows.
  size_t draw_layout(PangoLayout* layout, Align align, double width, double left, const Face& face, double pitch,
                     double squeeze, bool hold_last = false) {
    PangoLayoutIter* iter = pango_layout_get_iter(layout);
    size_t held = std::string_view(pango_layout_get_text(layout)).size();
    do {
      PangoLayoutLine* line = pango_layout_iter_get_line_readonly(iter);
      if (hold_last && line->start_index > 0 && pango_layout_iter_at_last_line(iter)) {
        held = static_cast<size_t>(line->start_index);
        break;
      }
      if (!in_header_ && y_ + pitch > bottom_ + 0.01 && y_ > content_top_ + 0.01) next_page();
      PangoRectangle logical;
      pango_layout_iter_get_line_extents(iter, nullptr, &logical);
      const double line_width = logical.width / double(PANGO_SCALE) * squeeze;
      double x = left + logical.x / double(PANGO_SCALE);
      if (align == Align::Center) x = left + (width - line_width) / 2;
      const double baseline = y_ + (pitch - face.height) / 2 + face.ascent;
      cairo_save(cr_);
      cairo_translate(cr_, x, baseline);
      if (squeeze != 1.0) cairo_scale(cr_, squeeze, 1.0);
      cairo_move_to(cr_, 0, 0);
      painter_.show_line(cr_, line);
      cairo_restore(cr_);
      y_ += pitch;
    } while (pango_layout_iter_next_line(iter));
    pango_layout_iter_free(iter);
    return held;
  }

  // Where the piece of text that starts at `start` ends: about kPieceBytes on, at a character start.
  static size_t piece_end(std::string_view text, size_t start) {
    constexpr size_t kPieceBytes = 16 * 1024;
    if (text.size() - start <= kPieceBytes) return text.size();
    size_t end = start + kPieceBytes;
    while (end > start && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return end;
  }

  const Document& doc_;
  cairo_t* cr_;
  PangoContext* context_;
  LinePainter& painter_;
  Owned<PangoLayout, unref_layout> layout_;
  Owned<PangoLayout, unref_layout> header_layout_;
  std::map<std::pair<int, std::string>, Face> faces_;
  std::vector<OpenFrame> frames_;
  double left_, right_, top_, bottom_;
  double y_ = 0, content_top_ = 0;
  int page_ = 0;
  bool in_header_ = false;
};

cairo_status_t append_to_string(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

bool folder_accepts_new_file(const std::string& path) {
  std::filesystem::path p(path);
  std::filesystem::path dir = p.has_parent_path() ? p.parent_path() : std::filesystem::path(".");
  return !p.filename().empty() && core::is_directory(dir) && ::access(dir.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

core::Status render_to_file(const Document& doc, const std::string& path) {
  // One document at a time: the painter marks faces that cairo shares between documents (see
  // LinePainter), and the exports run on the worker pool.
  static std::mutex one_at_a_time;
  std::lock_guard lock(one_at_a_time);
  // The file is only written once the document is complete, so a missing or closed folder is
  // checked first rather than after laying out a whole book.
  if (!folder_accepts_new_file(path)) return core::fail(fmt::format("Could not create file {}", path));

  Owned<FcConfig, FcConfigDestroy> config(FcInitLoadConfigAndFonts());
  if (!config.p) return core::fail("Failed to load PDF font");
  std::set<std::string> files;
  for (const FontFace* f : {&doc.family.regular, &doc.family.bold, &doc.family.italic, &doc.family.bold_italic})
    files.insert(f->path);
  for (const auto& file : files) {
    if (!FcConfigAppFontAddFile(config.p, reinterpret_cast<const FcChar8*>(file.c_str())))
      return core::fail("Failed to load PDF font");
  }
  Owned<PangoFontMap, release_font_map> font_map(
      pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT));
  if (!font_map.p) return core::fail("Failed to load PDF font");
  pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(font_map.p), config.p);
  // The surface embeds the fonts as it finishes, so the painter's faces outlive it.
  LinePainter painter;

  std::string bytes;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(append_to_string, &bytes, kPageWidth, kPageHeight);
  cairo_t* cr = cairo_create(surface);
  {
    Owned<PangoContext, unref_context> context(
        pango_font_map_create_context(font_map.p));
    pango_cairo_context_set_resolution(context.p, 72);
    // Unhinted metrics keep glyph advances exact in a vector output.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(context.p, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(context.p, FALSE);
    pango_cairo_update_context(cr, context.p);
    cairo_set_source_rgb(cr, 0, 0, 0);

    Layouter(doc, cr, context.p, painter).run();
  }
  cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) return core::fail("Failed to save document");

  if (auto st = write_export_file(path, bytes); !st) return core::fail("Failed to save document");
  return {};
}

}  // namespace exporting::pdf
