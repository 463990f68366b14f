/*
 * Turns a whole reply body into UTF-8 text. decode_body_text takes the charset parameter that
 * charset_of pulls from the Content-Type value and maps it to an Encoding through
 * encoding_for_label's search of kLabels. A leading byte-order mark can replace that choice. It
 * then switches on the Encoding's Kind to one decoder: terminals::to_utf8_lossy for UTF-8, loops
 * in this file for UTF-16, windows-1252 and x-user-defined, and glibc's iconv for the other legacy
 * encodings. Nothing is cached: each call searches the table and, for iconv encodings, opens and
 * closes its own converter.
 */
#include "aiskill/text_decode.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <string_view>

#include "core/utf8.h"
#include "terminals/text.h"

namespace aiskill {

namespace {

// Selects the branch taken in decode_body_text; only Iconv needs a converter name, and the other
// kinds are decoded by code in this file or by terminals::to_utf8_lossy.
enum class Kind { Utf8, Utf16Le, Utf16Be, Iconv, Windows1252, Replacement, UserDefined };

// A decoder choice held as a value: kind picks the switch branch, and iconv_name is the name
// handed to iconv_open, left null for every kind but Iconv.
struct Encoding {
  Kind kind;
  const char* iconv_name = nullptr;  // for Kind::Iconv
};

// One table row pairing a label with its Encoding; labels are compared exactly, so each must be
// stored already trimmed and lower-cased.
struct Label {
  std::string_view label;
  Encoding encoding;
};

// The fallback for an unknown or empty label, and the choice a UTF-8 byte-order mark forces.
constexpr Encoding kUtf8{Kind::Utf8};
// constexpr so that the kLabels rows built with it stay compile-time constants.
constexpr Encoding iconv_enc(const char* name) { return Encoding{Kind::Iconv, name}; }

// The WHATWG Encoding Standard's labels, each mapped to the decoder that serves it here
// (glibc's converters for the legacy encodings).
constexpr Label kLabels[] = {
    {"unicode-1-1-utf-8", kUtf8}, {"unicode11utf8", kUtf8}, {"unicode20utf8", kUtf8}, {"utf-8", kUtf8},
    {"utf8", kUtf8}, {"x-unicode20utf8", kUtf8},
    {"866", iconv_enc("IBM866")}, {"cp866", iconv_enc("IBM866")}, {"csibm866", iconv_enc("IBM866")},
    {"ibm866", iconv_enc("IBM866")},
    {"csisolatin2", iconv_enc("ISO-8859-2")}, {"iso-8859-2", iconv_enc("ISO-8859-2")},
    {"iso-ir-101", iconv_enc("ISO-8859-2")}, {"iso8859-2", iconv_enc("ISO-8859-2")},
    {"iso88592", iconv_enc("ISO-8859-2")}, {"iso_8859-2", iconv_enc("ISO-8859-2")},
    {"iso_8859-2:1987", iconv_enc("ISO-8859-2")}, {"l2", iconv_enc("ISO-8859-2")}, {"latin2", iconv_enc("ISO-8859-2")},
    {"csisolatin3", iconv_enc("ISO-8859-3")}, {"iso-8859-3", iconv_enc("ISO-8859-3")},
    {"iso-ir-109", iconv_enc("ISO-8859-3")}, {"iso8859-3", iconv_enc("ISO-8859-3")},
    {"iso88593", iconv_enc("ISO-8859-3")}, {"iso_8859-3", iconv_enc("ISO-8859-3")},
    {"iso_8859-3:1988", iconv_enc("ISO-8859-3")}, {"l3", iconv_enc("ISO-8859-3")}, {"latin3", iconv_enc("ISO-8859-3")},
    {"csisolatin4", iconv_enc("ISO-8859-4")}, {"iso-8859-4", iconv_enc("ISO-8859-4")},
    {"iso-ir-110", iconv_enc("ISO-8859-4")}, {"iso8859-4", iconv_enc("ISO-8859-4")},
    {"iso88594", iconv_enc("ISO-8859-4")}, {"iso_8859-4", iconv_enc("ISO-8859-4")},
    {"iso_8859-4:1988", iconv_enc("ISO-8859-4")}, {"l4", iconv_enc("ISO-8859-4")}, {"latin4", iconv_enc("ISO-8859-4")},
    {"csisolatincyrillic", iconv_enc("ISO-8859-5")}, {"cyrillic", iconv_enc("ISO-8859-5")},
    {"iso-8859-5", iconv_enc("ISO-8859-5")}, {"iso-ir-144", iconv_enc("ISO-8859-5")},
    {"iso8859-5", iconv_enc("ISO-8859-5")}, {"iso88595", iconv_enc("ISO-8859-5")},
    {"iso_8859-5", iconv_enc("ISO-8859-5")}, {"iso_8859-5:1988", iconv_enc("ISO-8859-5")},
    {"arabic", iconv_enc("ISO-8859-6")}, {"asmo-708", iconv_enc("ISO-8859-6")}, {"csiso88596e", iconv_enc("ISO-8859-6")},
    {"csiso88596i", iconv_enc("ISO-8859-6")}, {"csisolatinarabic", iconv_enc("ISO-8859-6")},
    {"ecma-114", iconv_enc("ISO-8859-6")}, {"iso-8859-6", iconv_enc("ISO-8859-6")},
    {"iso-8859-6-e", iconv_enc("ISO-8859-6")}, {"iso-8859-6-i", iconv_enc("ISO-8859-6")},
    {"iso-ir-127", iconv_enc("ISO-8859-6")}, {"iso8859-6", iconv_enc("ISO-8859-6")},
    {"iso88596", iconv_enc("ISO-8859-6")}, {"iso_8859-6", iconv_enc("ISO-8859-6")},
    {"iso_8859-6:1987", iconv_enc("ISO-8859-6")},
    {"csisolatingreek", iconv_enc("ISO-8859-7")}, {"ecma-118", iconv_enc("ISO-8859-7")},
    {"elot_928", iconv_enc("ISO-8859-7")}, {"greek", iconv_enc("ISO-8859-7")}, {"greek8", iconv_enc("ISO-8859-7")},
    {"iso-8859-7", iconv_enc("ISO-8859-7")}, {"iso-ir-126", iconv_enc("ISO-8859-7")},
    {"iso8859-7", iconv_enc("ISO-8859-7")}, {"iso88597", iconv_enc("ISO-8859-7")},
    {"iso_8859-7", iconv_enc("ISO-8859-7")}, {"iso_8859-7:1987", iconv_enc("ISO-8859-7")},
    {"sun_eu_greek", iconv_enc("ISO-8859-7")},
    {"csiso88598e", iconv_enc("ISO-8859-8")}, {"csisolatinhebrew", iconv_enc("ISO-8859-8")},
    {"hebrew", iconv_enc("ISO-8859-8")}, {"iso-8859-8", iconv_enc("ISO-8859-8")},
    {"iso-8859-8-e", iconv_enc("ISO-8859-8")}, {"iso-ir-138", iconv_enc("ISO-8859-8")},
    {"iso8859-8", iconv_enc("ISO-8859-8")}, {"iso88598", iconv_enc("ISO-8859-8")},
    {"iso_8859-8", iconv_enc("ISO-8859-8")}, {"iso_8859-8:1988", iconv_enc("ISO-8859-8")},
    {"visual", iconv_enc("ISO-8859-8")},
    {"csiso88598i", iconv_enc("ISO-8859-8")}, {"iso-8859-8-i", iconv_enc("ISO-8859-8")},
    {"logical", iconv_enc("ISO-8859-8")},
    {"csisolatin6", iconv_enc("ISO-8859-10")}, {"iso-8859-10", iconv_enc("ISO-8859-10")},
    {"iso-ir-157", iconv_enc("ISO-8859-10")}, {"iso8859-10", iconv_enc("ISO-8859-10")},
    {"iso885910", iconv_enc("ISO-8859-10")}, {"l6", iconv_enc("ISO-8859-10")}, {"latin6", iconv_enc("ISO-8859-10")},
    {"iso-8859-13", iconv_enc("ISO-8859-13")}, {"iso8859-13", iconv_enc("ISO-8859-13")},
    {"iso885913", iconv_enc("ISO-8859-13")},
    {"iso-8859-14", iconv_enc("ISO-8859-14")}, {"iso8859-14", iconv_enc("ISO-8859-14")},
    {"iso885914", iconv_enc("ISO-8859-14")},
    {"csisolatin9", iconv_enc("ISO-8859-15")}, {"iso-8859-15", iconv_enc("ISO-8859-15")},
    {"iso8859-15", iconv_enc("ISO-8859-15")}, {"iso885915", iconv_enc("ISO-8859-15")},
    {"iso_8859-15", iconv_enc("ISO-8859-15")}, {"l9", iconv_enc("ISO-8859-15")},
    {"iso-8859-16", iconv_enc("ISO-8859-16")},
    {"cskoi8r", iconv_enc("KOI8-R")}, {"koi", iconv_enc("KOI8-R")}, {"koi8", iconv_enc("KOI8-R")},
    {"koi8-r", iconv_enc("KOI8-R")}, {"koi8_r", iconv_enc("KOI8-R")},
    {"koi8-ru", iconv_enc("KOI8-U")}, {"koi8-u", iconv_enc("KOI8-U")},
    {"csmacintosh", iconv_enc("MACINTOSH")}, {"mac", iconv_enc("MACINTOSH")}, {"macintosh", iconv_enc("MACINTOSH")},
    {"x-mac-roman", iconv_enc("MACINTOSH")},
    {"dos-874", iconv_enc("CP874")}, {"iso-8859-11", iconv_enc("CP874")}, {"iso8859-11", iconv_enc("CP874")},
    {"iso885911", iconv_enc("CP874")}, {"tis-620", iconv_enc("CP874")}, {"windows-874", iconv_enc("CP874")},
    {"cp1250", iconv_enc("CP1250")}, {"windows-1250", iconv_enc("CP1250")}, {"x-cp1250", iconv_enc("CP1250")},
    {"cp1251", iconv_enc("CP1251")}, {"windows-1251", iconv_enc("CP1251")}, {"x-cp1251", iconv_enc("CP1251")},
    {"ansi_x3.4-1968", {Kind::Windows1252}}, {"ascii", {Kind::Windows1252}}, {"cp1252", {Kind::Windows1252}},
    {"cp819", {Kind::Windows1252}}, {"csisolatin1", {Kind::Windows1252}}, {"ibm819", {Kind::Windows1252}},
    {"iso-8859-1", {Kind::Windows1252}}, {"iso-ir-100", {Kind::Windows1252}}, {"iso8859-1", {Kind::Windows1252}},
    {"iso88591", {Kind::Windows1252}}, {"iso_8859-1", {Kind::Windows1252}}, {"iso_8859-1:1987", {Kind::Windows1252}},
    {"l1", {Kind::Windows1252}}, {"latin1", {Kind::Windows1252}}, {"us-ascii", {Kind::Windows1252}},
    {"windows-1252", {Kind::Windows1252}}, {"x-cp1252", {Kind::Windows1252}},
    {"cp1253", iconv_enc("CP1253")}, {"windows-1253", iconv_enc("CP1253")}, {"x-cp1253", iconv_enc("CP1253")},
    {"cp1254", iconv_enc("CP1254")}, {"csisolatin5", iconv_enc("CP1254")}, {"iso-8859-9", iconv_enc("CP1254")},
    {"iso-ir-148", iconv_enc("CP1254")}, {"iso8859-9", iconv_enc("CP1254")}, {"iso88599", iconv_enc("CP1254")},
    {"iso_8859-9", iconv_enc("CP1254")}, {"iso_8859-9:1989", iconv_enc("CP1254")}, {"l5", iconv_enc("CP1254")},
    {"latin5", iconv_enc("CP1254")}, {"windows-1254", iconv_enc("CP1254")}, {"x-cp1254", iconv_enc("CP1254")},
    {"cp1255", iconv_enc("CP1255")}, {"windows-1255", iconv_enc("CP1255")}, {"x-cp1255", iconv_enc("CP1255")},
    {"cp1256", iconv_enc("CP1256")}, {"windows-1256", iconv_enc("CP1256")}, {"x-cp1256", iconv_enc("CP1256")},
    {"cp1257", iconv_enc("CP1257")}, {"windows-1257", iconv_enc("CP1257")}, {"x-cp1257", iconv_enc("CP1257")},
    {"cp1258", iconv_enc("CP1258")}, {"windows-1258", iconv_enc("CP1258")}, {"x-cp1258", iconv_enc("CP1258")},
    {"x-mac-cyrillic", iconv_enc("MAC-CYRILLIC")}, {"x-mac-ukrainian", iconv_enc("MAC-CYRILLIC")},
    {"chinese", iconv_enc("GB18030")}, {"csgb2312", iconv_enc("GB18030")}, {"csiso58gb231280", iconv_enc("GB18030")},
    {"gb2312", iconv_enc("GB18030")}, {"gb_2312", iconv_enc("GB18030")}, {"gb_2312-80", iconv_enc("GB18030")},
    {"gbk", iconv_enc("GB18030")}, {"iso-ir-58", iconv_enc("GB18030")}, {"x-gbk", iconv_enc("GB18030")},
    {"gb18030", iconv_enc("GB18030")},
    {"big5", iconv_enc("BIG5-HKSCS")}, {"big5-hkscs", iconv_enc("BIG5-HKSCS")}, {"cn-big5", iconv_enc("BIG5-HKSCS")},
    {"csbig5", iconv_enc("BIG5-HKSCS")}, {"x-x-big5", iconv_enc("BIG5-HKSCS")},
    {"cseucpkdfmtjapanese", iconv_enc("EUC-JP")}, {"euc-jp", iconv_enc("EUC-JP")}, {"x-euc-jp", iconv_enc("EUC-JP")},
    {"csiso2022jp", iconv_enc("ISO-2022-JP")}, {"iso-2022-jp", iconv_enc("ISO-2022-JP")},
    {"csshiftjis", iconv_enc("CP932")}, {"ms932", iconv_enc("CP932")}, {"ms_kanji", iconv_enc("CP932")},
    {"shift-jis", iconv_enc("CP932")}, {"shift_jis", iconv_enc("CP932")}, {"sjis", iconv_enc("CP932")},
    {"windows-31j", iconv_enc("CP932")}, {"x-sjis", iconv_enc("CP932")},
    {"cseuckr", iconv_enc("CP949")}, {"csksc56011987", iconv_enc("CP949")}, {"euc-kr", iconv_enc("CP949")},
    {"iso-ir-149", iconv_enc("CP949")}, {"korean", iconv_enc("CP949")}, {"ks_c_5601-1987", iconv_enc("CP949")},
    {"ks_c_5601-1989", iconv_enc("CP949")}, {"ksc5601", iconv_enc("CP949")}, {"ksc_5601", iconv_enc("CP949")},
    {"windows-949", iconv_enc("CP949")},
    {"csiso2022kr", {Kind::Replacement}}, {"hz-gb-2312", {Kind::Replacement}}, {"iso-2022-cn", {Kind::Replacement}},
    {"iso-2022-cn-ext", {Kind::Replacement}}, {"iso-2022-kr", {Kind::Replacement}},
    {"replacement", {Kind::Replacement}},
    {"unicodefffe", {Kind::Utf16Be}}, {"utf-16be", {Kind::Utf16Be}},
    {"csunicode", {Kind::Utf16Le}}, {"iso-10646-ucs-2", {Kind::Utf16Le}}, {"ucs-2", {Kind::Utf16Le}},
    {"unicode", {Kind::Utf16Le}}, {"unicodefeff", {Kind::Utf16Le}}, {"utf-16", {Kind::Utf16Le}},
    {"utf-16le", {Kind::Utf16Le}},
    {"x-user-defined", {Kind::UserDefined}},
};

// Appended in place of each unit that cannot be decoded, and as the whole output of a non-empty
// body under the replacement encoding.
constexpr char kReplacement[] = "\xEF\xBF\xBD";

// The five whitespace bytes trimmed from labels and parameters; a vertical tab is not among them
// and stays part of the text.
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Only A to Z change, whatever the locale, so bytes above 0x7F and multi-byte sequences pass
// through untouched; example: "UTF-8" becomes "utf-8".
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Trims the label, lower-cases it and scans kLabels front to back, answering the first row whose
// label equals it. Example: " Latin1 " becomes "latin1" and yields Kind::Windows1252. An empty
// label matches no row and falls through to UTF-8.
Encoding encoding_for_label(std::string_view label) {
  while (!label.empty() && is_ascii_space(label.front())) label.remove_prefix(1);
  while (!label.empty() && is_ascii_space(label.back())) label.remove_suffix(1);
  std::string key = lower_ascii(label);
  for (const auto& entry : kLabels) {
    if (entry.label == key) return entry.encoding;
  }
  return kUtf8;  // an unknown name reads as UTF-8
}

// Reads two bytes per code unit in the order little_endian names and pairs a high surrogate with a
// following low one. A lone surrogate of either kind, or an odd last byte, becomes kReplacement.
std::string decode_utf16(std::string_view bytes, bool little_endian) {
  std::string out;
  // Only a first guess at the size; the string grows as append_utf8 needs.
  out.reserve(bytes.size());
  // Combines bytes i and i + 1 into one unit; every caller checks first that i + 1 is in range.
  // Example: bytes 0x41 0x00 give 0x0041 little-endian and 0x4100 big-endian.
  auto unit = [&](size_t i) {
    auto a = static_cast<uint8_t>(bytes[i]), b = static_cast<uint8_t>(bytes[i + 1]);
    return static_cast<uint32_t>(little_endian ? (a | (b << 8)) : ((a << 8) | b));
  };
  size_t i = 0;
  // Stops when fewer than two bytes remain, leaving an odd last byte to the check after the loop.
  while (i + 1 < bytes.size()) {
    uint32_t u = unit(i);
    i += 2;
    // A high surrogate is combined only with an immediately following low surrogate. Otherwise the
    // high one alone becomes kReplacement, and the next unit, not consumed, is decoded on its own
    // in the next pass.
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < bytes.size()) {
        uint32_t next = unit(i);
        if (next >= 0xDC00 && next <= 0xDFFF) {
          i += 2;
          // Example: 0xD83D then 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x10000 + 0xF400 +
          // 0x200 = 0x1F600.
          core::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00));
          continue;
        }
      }
      out += kReplacement;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      // A low surrogate with no high one before it.
      out += kReplacement;
    } else {
      core::append_utf8(out, u);
    }
  }
  if (i < bytes.size()) out += kReplacement;  // an odd byte at the end
  return out;
}

// Bytes 0x80 to 0x9F are looked up in kHigh at index b - 0x80, and every other byte is its own
// code point. Example: 0x85 reads kHigh[5], 0x41 gives U+0041 and 0xE9 gives U+00E9. No byte is
// ever replaced.
std::string decode_windows_1252(std::string_view bytes) {
  static constexpr uint16_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                         0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                         0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                         0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    auto b = static_cast<uint8_t>(ch);
    core::append_utf8(out, b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : b);
  }
  return out;
}

// Bytes below 0x80 stay as they are; each byte from 0x80 up maps to 0xF780 + b - 0x80, so 0x80
// gives 0xF780 and 0xFF gives 0xF7FF. No byte is ever replaced.
std::string decode_user_defined(std::string_view bytes) {
  std::string out;
  for (char ch : bytes) {
    auto b = static_cast<uint8_t>(ch);
    core::append_utf8(out, b < 0x80 ? b : 0xF780 + b - 0x80);
  }
  return out;
}

// Through glibc's converter; a byte it cannot take becomes U+FFFD and decoding goes on after it.
std::string decode_iconv(std::string_view bytes, const char* name) {
  // When iconv_open does not know the name it fails, and the body is then read as UTF-8 by
  // to_utf8_lossy instead of being refused.
  iconv_t cd = ::iconv_open("UTF-8", name);
  if (cd == reinterpret_cast<iconv_t>(-1)) return terminals::to_utf8_lossy(bytes);
  std::string out;
  // A growth guess: 100 input bytes reserve 166. The loop appends whatever the converter produces
  // regardless.
  out.reserve(bytes.size() * 3 / 2 + 16);
  // iconv takes a non-const char** but only reads through it and advances it. Together, in and
  // in_left always describe the part of the body not yet converted.
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  // Each call writes here first and is copied into out afterwards, so the 8192 bytes cap one
  // call's output, not the body's.
  char buffer[8192];
  while (true) {
    char* dst = buffer;
    size_t dst_left = sizeof buffer;
    // With input left, conversion continues from in. With none left, which happens only for an
    // empty body, the null input arguments make iconv write any pending shift sequence and return
    // to its initial state.
    size_t r = ::iconv(cd, in_left ? &in : nullptr, in_left ? &in_left : nullptr, &dst, &dst_left);
    // Appended before the result is checked, so output produced before an error or a full buffer
    // is kept.
    out.append(buffer, sizeof buffer - dst_left);
    if (r != static_cast<size_t>(-1)) {
      if (in_left == 0) break;
      continue;
    }
    // E2BIG only means the buffer filled; its content is already in out, so the next pass resumes
    // where in stopped.
    if (errno == E2BIG) continue;
    // EILSEQ, or EINVAL for a sequence cut off by the end of the body.
    out += kReplacement;
    // EINVAL means the rest is an unfinished sequence, so a single replacement covers it and
    // decoding stops. For EILSEQ the bad byte is skipped and conversion resumes after it, unless
    // it was the last byte. Example: a 10-byte body with a bad byte at index 4 yields the first
    // four bytes converted, one replacement, then the last five.
    if (errno == EINVAL || in_left <= 1) break;
    ++in;
    --in_left;
  }
  ::iconv_close(cd);
  return out;
}

}  // namespace

// Walks the parameters after each ';' and trims each. It answers the first whose name equals
// charset in any case, skips a parameter without '=', and strips enclosing double quotes. Example:
// text/html; Charset="utf-8" gives utf-8. The value keeps its case; encoding_for_label folds it
// later.
std::string charset_of(std::string_view content_type) {
  size_t semicolon = content_type.find(';');
  while (semicolon != std::string_view::npos) {
    std::string_view rest = content_type.substr(semicolon + 1);
    size_t next = rest.find(';');
    // next is measured from rest, so when no ';' follows, param is the whole remainder.
    std::string_view param = rest.substr(0, next);
    while (!param.empty() && is_ascii_space(param.front())) param.remove_prefix(1);
    size_t eq = param.find('=');
    if (eq != std::string_view::npos) {
      std::string_view name = param.substr(0, eq), value = param.substr(eq + 1);
      while (!name.empty() && is_ascii_space(name.back())) name.remove_suffix(1);
      while (!value.empty() && is_ascii_space(value.front())) value.remove_prefix(1);
      while (!value.empty() && is_ascii_space(value.back())) value.remove_suffix(1);
      if (lower_ascii(name) == "charset") {
        // Quotes are stripped only when the value is at least two long and both ends are quotes; a
        // lone quote stays as it is.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        return std::string(value);
      }
    }
    if (next == std::string_view::npos) break;
    // next counts from just after the old semicolon, hence the + 1 to reach the absolute offset of
    // the following ';'.
    semicolon = semicolon + 1 + next;
  }
  return {};
}

// The Encoding chosen here decides the decoder, and the result is always a new string, empty for
// an empty body.
std::string decode_body_text(std::string_view body, std::string_view content_type) {
  Encoding encoding = encoding_for_label(charset_of(content_type));
  // A byte-order mark decides the encoding and is dropped.
  if (body.starts_with("\xEF\xBB\xBF")) {
    // The mark is checked after the charset and wins over it, the replacement encoding included.
    // The three marks differ in their first byte, so at most one matches.
    encoding = kUtf8;
    body.remove_prefix(3);
  } else if (body.starts_with("\xFE\xFF")) {
    encoding = {Kind::Utf16Be};
    body.remove_prefix(2);
  } else if (body.starts_with("\xFF\xFE")) {
    encoding = {Kind::Utf16Le};
    body.remove_prefix(2);
  }
  switch (encoding.kind) {
    case Kind::Utf8:
      return terminals::to_utf8_lossy(body);
    case Kind::Utf16Le:
      return decode_utf16(body, true);
    case Kind::Utf16Be:
      return decode_utf16(body, false);
    case Kind::Windows1252:
      return decode_windows_1252(body);
    case Kind::Replacement:
      // The replacement encoding discards the body: any non-empty input, whatever its length,
      // gives exactly one kReplacement.
      return body.empty() ? std::string() : std::string(kReplacement);
    case Kind::UserDefined:
      return decode_user_defined(body);
    case Kind::Iconv:
      return decode_iconv(body, encoding.iconv_name);
  }
  // Reached only by a Kind value outside the enumerators; the body is then read as UTF-8.
  return terminals::to_utf8_lossy(body);
}

}  // namespace aiskill
