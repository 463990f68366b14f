// Checking font data before a document is built on it (FreeType reads what cairo will embed).
#include <fontconfig/fontconfig.h>
#include <fontconfig/fcfreetype.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <memory>

#include "export/pdf_document.h"

namespace exporting::pdf {

namespace {

// If FreeType fails to start, `lib` stays null, and load_font_data checks for that before use.
struct Library {
  FT_Library lib = nullptr;
  Library() { FT_Init_FreeType(&lib); }
  ~Library() {
    if (lib) FT_Done_FreeType(lib);
  }
};

struct Face {
  FT_Face face = nullptr;
  ~Face() {
    if (face) FT_Done_Face(face);
  }
};

// FreeType reads straight from `data` without copying it, so `data` must outlive the face. Index
// -1 only opens the file to learn how many faces it holds.
bool open_face(FT_Library lib, const std::string& data, long index, Face& out) {
  return FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(data.data()), static_cast<FT_Long>(data.size()),
                            index, &out.face) == 0;
}

// Collections name their Simplified Chinese face "... SC" (or after GB, the mainland standard).
bool looks_simplified_chinese(std::string_view family) {
  // "Noto Sans CJK SC" matches the suffix, "X SC Bold" the infix, and any name containing "GB"
  // also matches.
  return family.ends_with(" SC") || family.find(" SC ") != std::string_view::npos ||
         family.find("GB") != std::string_view::npos;
}

// The family fontconfig gives the face, which is the name pango will ask for.
std::string fontconfig_family(const std::string& path, int index, const char* fallback) {
  // Fontconfig reads the file at `path`, not `data`. When the query fails or gives no family, the
  // FreeType name (or an empty string) is used.
  int count = 0;
  FcPattern* pattern =
      FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(path.c_str()), static_cast<unsigned>(index), nullptr, &count);
  std::string family = fallback ? fallback : "";
  if (pattern) {
    FcChar8* name = nullptr;
    if (FcPatternGetString(pattern, FC_FAMILY, 0, &name) == FcResultMatch && name)
      family = reinterpret_cast<const char*>(name);
    FcPatternDestroy(pattern);
  }
  return family;
}

}  // namespace

core::Result<FontFace> load_font_data(const std::string& data, const std::string& path,
                                      const std::string& wanted_family) {
  Library library;
  if (!library.lib) return core::fail("The font engine could not start");
  Face probe;
  if (!open_face(library.lib, data, -1, probe)) return core::fail("The data is not a font");
  const long faces = probe.face->num_faces;

  // A file with a single face takes face 0 without looking at its name or at `wanted_family`.
  long chosen = faces == 1 ? 0 : -1;
  for (long i = 0; chosen < 0 && i < faces; ++i) {
    Face f;
    if (!open_face(library.lib, data, i, f) || !f.face->family_name) continue;
    std::string_view family = f.face->family_name;
    // The first matching face wins, and faces that fail to open or have no family name are
    // skipped.
    if (wanted_family.empty() ? looks_simplified_chinese(family) : family == wanted_family) chosen = i;
  }
  if (chosen < 0) return core::fail("The font collection holds several faces and none of them is the one asked for");

  Face face;
  // The chosen face is opened again so the scalable and SFNT checks apply to it, not to the probe.
  if (!open_face(library.lib, data, chosen, face)) return core::fail("The data is not a font");
  if (!FT_IS_SCALABLE(face.face)) return core::fail("The font is not scalable");
  if (!FT_IS_SFNT(face.face)) return core::fail("The font is neither TrueType nor OpenType");
  int index = static_cast<int>(chosen);
  return FontFace{path, index, fontconfig_family(path, index, face.face->family_name)};
}

}  // namespace exporting::pdf
