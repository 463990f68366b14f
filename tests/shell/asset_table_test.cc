/*
 * Checks the embedded front-end asset table against the fixture folder it was built from: each key
 * must decompress to that file's bytes, keys with identical content must share one blob, page
 * requests must fall back in a fixed order, and content types and percent-decoding must match.
 * fixture_file reads the expected bytes straight from the fixture folder on disk, so every
 * comparison is against the real files rather than copied literals.
 */
#include <gtest/gtest.h>

#include <set>

#include "config/embedded_assets.h"
#include "tests/support/temp_home.h"

namespace config {
const AssetTable& fixture_assets();  // generated from tests/shell/fixture_dist
}

namespace {

using config::fixture_assets;

// Keys begin with "/", so callers drop the first character before joining; "/sub/index.html" reads
// sub/index.html under the fixture folder.
std::string fixture_file(const std::string& rel) {
  return testing_support::read_file(std::filesystem::path(TANDREL_FIXTURE_DIST) / rel);
}

TEST(AssetTable, EveryKeyAnswersItsBytesAndIdenticalFilesShareOneBlob) {
  const auto& table = fixture_assets();
  const char* keys[] = {"/index.html", "/privacy.html", "/sub/index.html", "/登录.txt", "/assets/one-1a2b3c4d.txt",
                        "/assets/two-5e6f7a8b.txt", "/assets/app-0f1e2d3c.js"};
  EXPECT_EQ(table.key_count, std::size(keys));
  for (const char* key : keys) {
    SCOPED_TRACE(key);
    const config::AssetBlob* blob = config::find_asset(table, key);
    ASSERT_NE(blob, nullptr);
    auto bytes = config::decompress_asset(*blob);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    EXPECT_EQ(*bytes, fixture_file(std::string(key).substr(1)));
  }
  // Both keys must answer the same blob pointer, which is why the blob count is one below the key
  // count: seven keys, six blobs.
  EXPECT_EQ(config::find_asset(table, "/assets/one-1a2b3c4d.txt"), config::find_asset(table, "/assets/two-5e6f7a8b.txt"));
  EXPECT_EQ(table.blobs.size(), std::size(keys) - 1);
  // find_asset matches keys exactly: no trailing slash, case, extension or leading-slash leniency;
  // any fallback belongs to serve_asset.
  for (const char* missing : {"/", "", "index.html", "/INDEX.html", "/index.htm", "/assets", "/nope.js"}) {
    EXPECT_EQ(config::find_asset(table, missing), nullptr) << missing;
  }
}

TEST(AssetTable, PageRequestsFollowTheFallbackOrder) {
  struct Case {
    const char* path;
    const char* served;
  };
  // As the cases show, "" and "/" give the entry page, "/privacy" gains ".html", "/sub" gains
  // "/index.html", and anything still unmatched, even with an extension, falls back to
  // "/index.html".
  const Case cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/privacy", "/privacy.html"},
      {"/sub", "/sub/index.html"},
      {"/story", "/index.html"},                  // a front-end route
      {"/settings/deep/route", "/index.html"},
      {"/missing.png", "/index.html"},            // a missing file with an extension too
      {"/%E7%99%BB%E5%BD%95.txt", "/登录.txt"},    // percent-decoded
      {"/assets/app-0f1e2d3c.js", "/assets/app-0f1e2d3c.js"},
      {"/%zz", "/index.html"},                    // a bad escape stays literal
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto served = config::serve_asset(fixture_assets(), c.path);
    ASSERT_TRUE(served.has_value()) << served.error();
    EXPECT_EQ(served->key, c.served);
    EXPECT_EQ(served->bytes, fixture_file(std::string(c.served).substr(1)));
  }
  EXPECT_EQ(config::serve_asset(fixture_assets(), "/sub")->content_type, "text/html");
  EXPECT_EQ(config::serve_asset(fixture_assets(), "/assets/app-0f1e2d3c.js")->content_type, "text/javascript");
}

TEST(AssetTable, ContentTypesAndDecoding) {
  struct Case {
    const char* key;
    const char* type;
  };
  // The extension is matched without regard to case and only in the last path part, so the dot in
  // "/dir.v1/noext" gives no type.
  const Case cases[] = {{"/a.css", "text/css"},         {"/a.WOFF2", "font/woff2"},  {"/x/y.webp", "image/webp"},
                        {"/skills/a.md", "text/markdown"}, {"/a.json", "application/json"},
                        {"/noext", "application/octet-stream"}, {"/dir.v1/noext", "application/octet-stream"},
                        {"/a.unknownext", "application/octet-stream"}};
  for (const auto& c : cases) EXPECT_EQ(config::content_type_for(c.key), c.type) << c.key;
  // A trailing "%" without two hex digits stays literal, while "%2F" becomes "/" inside the
  // decoded text.
  EXPECT_EQ(config::percent_decode("/a%20b%2Fc%"), "/a b/c%");
  EXPECT_EQ(config::percent_decode("%E7%99%BB"), "登");
}

TEST(AssetTable, AnEmptyTableAnswersNothing) {
  config::AssetTable empty;
  EXPECT_EQ(config::find_asset(empty, "/index.html"), nullptr);
  // With no entry page even the fallback has nothing to answer, so serve_asset gives an error
  // rather than empty bytes.
  EXPECT_FALSE(config::serve_asset(empty, "/").has_value());
}

TEST(AssetTable, TheShippedFrontEndHasItsEntryPage) {
  auto served = config::serve_asset(config::embedded_assets(), "/");
  ASSERT_TRUE(served.has_value());
  EXPECT_NE(served->bytes.find("<title>砚舟</title>"), std::string::npos);
}

}  // namespace
