#pragma once
// Finding a Chinese font on this system for the PDF exports.
#include <string>
#include <vector>

#include "core/result.h"
#include "export/pdf_document.h"

namespace exporting {

// A font file to try; `family` picks the face inside a collection (empty: the Simplified
// Chinese face by its name).
struct FontCandidate {
  std::string path;
  std::string family;
};

using FontCandidates = std::vector<FontCandidate>;

// The macOS fonts first, then the usual Linux Chinese fonts, then fontconfig's best match for
// zh-cn on this machine.
FontCandidates default_font_candidates();

// The first candidate that loads, in all four slots of the family. Missing files are passed
// over silently; when none loads, the last failure's text is the answer, or
// "未找到系统 CJK 字体，请安装中文字体后重试" when no candidate file exists.
core::Result<pdf::FontFamily> load_cjk_font_family(const FontCandidates& candidates = default_font_candidates());

}  // namespace exporting
