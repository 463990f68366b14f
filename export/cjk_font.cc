/*
 * Supplies the font candidates for PDF export and loads the first usable one. The default list
 * holds fixed macOS and Linux font paths, and when fontconfig names one, its match for Simplified
 * Chinese is appended last. load_cjk_font_family walks any list in order and skips paths that fail
 * the readability check. It returns the first face that loads, placed in all four slots. Load
 * failures are remembered, so the final error describes the last candidate that existed but did
 * not load.
 */
#include "export/cjk_font.h"

#include <fontconfig/fontconfig.h>

#include <fmt/format.h>

#include "core/files.h"

namespace exporting {

namespace {

// fontconfig's choice for Simplified Chinese text, when it has one.
std::optional<FontCandidate> fontconfig_match() {
  // A fresh configuration is loaded on each call and destroyed at the end, and each pattern
  // created on the way is destroyed before returning.
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) return std::nullopt;
  std::optional<FontCandidate> found;
  // In fontconfig's pattern syntax this asks for any family supporting Simplified Chinese.
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(":lang=zh-cn"));
  if (pattern) {
    // Configuration substitution and then default substitution fill in the pattern before
    // FcFontMatch scores the fonts.
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    if (match) {
      FcChar8* file = nullptr;
      FcChar8* family = nullptr;
      if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) {
        // The strings are owned by the match pattern, so they are copied into std::string before
        // FcPatternDestroy frees it.
        FontCandidate c{reinterpret_cast<const char*>(file), ""};
        if (FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch && family)
          c.family = reinterpret_cast<const char*>(family);
        found = std::move(c);
      }
      FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
  }
  FcConfigDestroy(config);
  return found;
}

}  // namespace

FontCandidates default_font_candidates() {
  FontCandidates list = {
      {"/System/Library/Fonts/PingFang.ttc", ""},
      {"/System/Library/Fonts/STHeiti Light.ttc", ""},
      {"/Library/Fonts/Arial Unicode.ttf", ""},
      {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", "Noto Sans CJK SC"},
      {"/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc", "Noto Serif CJK SC"},
      {"/usr/share/fonts/noto-cjk/NotoSansCJK-Regular.ttc", "Noto Sans CJK SC"},
      {"/usr/share/fonts/google-noto-cjk/NotoSansCJK-Regular.ttc", "Noto Sans CJK SC"},
      {"/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", "WenQuanYi Micro Hei"},
      {"/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc", "WenQuanYi Zen Hei"},
      {"/usr/share/fonts/truetype/arphic/uming.ttc", "AR PL UMing CN"},
      {"/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf", ""},
  };
  // Appended last, so any listed fixed path that loads wins over fontconfig's preference; a
  // duplicate of a listed path is only tried twice.
  if (auto match = fontconfig_match()) list.push_back(std::move(*match));
  return list;
}

core::Result<pdf::FontFamily> load_cjk_font_family(const FontCandidates& candidates) {
  std::optional<std::string> last_failure;
  for (const auto& candidate : candidates) {
    // Failing this check records no failure, so when every path fails it the answer is the
    // not-found message.
    if (!core::path_status_readable(candidate.path)) continue;
    // Only a regular file is read: a folder or a pipe at a font path is no font.
    auto data = core::is_regular_file(candidate.path) ? core::read_file_bytes(candidate.path)
                                                      : core::Result<std::string>(core::fail(""));
    if (!data) {
      last_failure = fmt::format("加载字体失败 {}: Failed to open font file {}", candidate.path, candidate.path);
      continue;
    }
    auto face = pdf::load_font_data(*data, candidate.path, candidate.family);
    if (!face) {
      last_failure = fmt::format("加载字体失败 {}: {}", candidate.path, face.error());
      continue;
    }
    // The one face serves every slot, so bold and italic text are set in the same face as regular
    // text.
    return pdf::FontFamily{*face, *face, *face, *face};
  }
  return core::fail(last_failure.value_or("未找到系统 CJK 字体，请安装中文字体后重试"));
}

}  // namespace exporting
