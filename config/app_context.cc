/*
 * Builds the application context from fixed values and build settings, and parses and orders
 * semantic versions. build_app_context parses the fixed version through parse_semver, draws the
 * default icon, and stores pointers to the asset table and the permission grant.
 */
#include <charconv>

#include "config/app_config.h"
#include "config/build_settings.h"

namespace config {

namespace {

// A 32 x 32 window icon drawn in code: a rounded ink-blue square with a light page stripe.
std::vector<uint8_t> make_default_icon() {
  // All 4096 bytes start at zero, so every pixel left untouched is fully transparent.
  std::vector<uint8_t> rgba(32 * 32 * 4, 0);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      // dx and dy are the distances into a 4-pixel corner region. Pixel (0,0) has 4 and 4, giving
      // 32, more than 16, so it stays transparent. Pixel (2,2) gives 8 and is drawn, which rounds
      // the corners.
      int dx = x < 4 ? 4 - x : (x > 27 ? x - 27 : 0);
      int dy = y < 4 ? 4 - y : (y > 27 ? y - 27 : 0);
      if (dx * dx + dy * dy > 16) continue;
      bool page = x >= 9 && x <= 22 && y >= 7 && y <= 24;
      uint8_t* p = &rgba[(y * 32 + x) * 4];
      p[0] = page ? 0xf4 : 0x2b;
      p[1] = page ? 0xef : 0x4a;
      p[2] = page ? 0xe4 : 0x6f;
      p[3] = 0xff;
    }
  }
  return rgba;
}

bool parse_number(std::string_view text, uint64_t& out) {
  // Rejects empty text and leading zeros such as "01", but allows "0".
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // Requires the whole text to be consumed, so "1a" fails. Overflow also fails through the error
  // code.
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  // Strips a leading v and drops everything from '+'. "v1.2.3-beta+7" gives 1, 2, 3 with pre
  // "beta".
  if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
  if (size_t plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  SemVer v;
  if (size_t dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (v.pre.empty()) return std::nullopt;
    text = text.substr(0, dash);
  }
  size_t a = text.find('.');
  if (a == std::string_view::npos) return std::nullopt;
  size_t b = text.find('.', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  if (!parse_number(text.substr(0, a), v.major) || !parse_number(text.substr(a + 1, b - a - 1), v.minor) ||
      !parse_number(text.substr(b + 1), v.patch)) {
    return std::nullopt;
  }
  return v;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // Pre-release labels are compared as plain strings, and a version without one ranks above the
  // same numbers with one.
  if (a.pre == b.pre) return 0;
  if (a.pre.empty()) return 1;
  if (b.pre.empty()) return -1;
  return a.pre < b.pre ? -1 : 1;
}

AppContext build_app_context(const AssetTable& assets) {
  AppConfig c;
  c.product_name = "砚舟";
  c.version = "1.0.4";
  // The fixed version text parses, so this dereference always has a value.
  c.semver = *parse_semver(c.version);
  c.identifier = "com.plotwick.dev";
  c.description = "砚舟写作软件 - 优雅的写作体验";
  c.authors = "YanZhou";
  c.main_window.title = c.product_name;
  c.dev_url = "http://localhost:1420/";
  c.frontend_dist = "../dist";
  c.asset_scope = {"$DOCUMENT/**", "$TEMP/**"};
  c.fs_require_literal_leading_dot = false;
  // The updater gets an endpoint only when the build constant is non-empty.
  if (*build::kUpdateEndpoint) c.updater.endpoints.push_back(build::kUpdateEndpoint);
  c.updater.pubkey = build::kUpdatePubkey;
  c.maker_web_domain = build::kMakerWebDomain;

  AppContext context;
  context.package = PackageInfo{c.product_name, c.semver, c.version, c.description, c.authors};
  context.config = std::move(c);
  context.default_window_icon = make_default_icon();
  // The context keeps a pointer to the table, so the table must outlive it.
  context.assets = &assets;
  context.grant = &permission_grant();
  return context;
}

}  // namespace config
