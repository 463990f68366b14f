// Pictures picked in the real window against the real commands: covers and avatars alike are
// known by their first bytes, refused by the dimensions their header claims before anything is
// decoded, scaled down off the page's thread, and drawn from small copies read through the
// local-file scheme; the character list never carries a picture.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <string>

#include "core/files.h"
#include "planning/avatar_files.h"
#include "tests/shell/front_end_fixture.h"

namespace {

namespace fs = std::filesystem;
using core::json;

class PicturesTest : public testing_support::FrontEndTest {
 protected:
  // The picture file at `path` (under the data root) as a File in the page, named `name`.
  std::string file_from(const fs::path& path, const std::string& name) {
    return "const { localFileUrl } = await import('/lib/bridge.js');"
           "const response = await fetch(localFileUrl(" + core::quote(path.string()) + "));"
           "const file = new File([await response.blob()], " + core::quote(name) + ");";
  }

  std::pair<int, int> picture_size(const fs::path& path) {
    int width = 0, height = 0;
    if (!gdk_pixbuf_get_file_info(path.c_str(), &width, &height)) return {0, 0};
    return {width, height};
  }
};

// A PNG header that claims the given size (the bytes after it are no picture).
const char* kClaimingPng =
    "const claim = (w, h) => { const b = new Uint8Array(64);"
    "  b.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52]);"
    "  const v = new DataView(b.buffer); v.setUint32(16, w); v.setUint32(20, h); return b; };";

TEST_F(PicturesTest, HeadersAreReadForTheirSizeAndHugeDimensionsAreRefusedUndecoded) {
  // What each kind of header claims, read without decoding.
  json sizes = js(std::string(kClaimingPng) +
                  "const { pictureType, pictureSize } = await import('/lib/picture.js');"
                  "const bytes = (...parts) => { const out = new Uint8Array(40); let at = 0;"
                  "  for (const p of parts) { const b = typeof p === 'string' ? Array.from(p, (c) => c.charCodeAt(0)) : p; out.set(b, at); at += b.length; }"
                  "  return out; };"
                  "const cases = ["
                  "  claim(12000, 9000),"
                  "  bytes('GIF89a', [0x10, 0x27, 0x20, 0x4e]),"                           // 10000 × 20000
                  "  bytes('RIFF', [0, 0, 0, 0], 'WEBPVP8X', [10, 0, 0, 0, 0, 0, 0, 0], [0x6f, 0x17, 0], [0x9f, 0x0f, 0]),"  // 6000 × 4000
                  "  bytes('RIFF', [0, 0, 0, 0], 'WEBPVP8L', [0, 0, 0, 0, 0x2f], [0xff, 0xff, 0x3f, 0x00]),"  // 16384 × 256
                  "  bytes('RIFF', [0, 0, 0, 0], 'WEBPVP8 ', [0, 0, 0, 0, 0, 0, 0, 0, 0, 0], [0x20, 0x03, 0x58, 0x02]),"  // 800 × 600
                  "];"
                  "const out = [];"
                  "for (const b of cases) { const f = new File([b], 'x'); out.push(await pictureSize(f, pictureType(b))); }"
                  "return out;");
  EXPECT_EQ(sizes, json::parse(R"([{"width":12000,"height":9000},{"width":10000,"height":20000},{"width":6000,"height":4000},)"
                               R"({"width":16384,"height":256},{"width":800,"height":600}])"));

  // A cover and an avatar of huge dimensions are refused with the size their header claims.
  auto book = make_book("大图");
  invoke("create_character", {{"character", {{"bookId", book["id"]}, {"name", "林远"}}}});
  open_book(book, "characters");
  ASSERT_TRUE(wait_for("document.querySelector('#characters [data-character-id]')"));
  json refused = js(std::string(kClaimingPng) +
                    "const lib = (await import('/views/library.js')).default; await lib.load();"
                    "const chars = (await import('/views/characters.js')).default;"
                    "const huge = () => new File([claim(12000, 12000)], '巨幅.png');"
                    "const cover = await lib.setCover(lib.books[0], huge());"
                    "const coverText = document.querySelector('#error-text').textContent;"
                    "const avatar = await chars.setAvatar(chars.characters[0], huge());"
                    "return [cover, coverText, avatar, document.querySelector('#error-text').textContent];");
  EXPECT_EQ(refused, json::parse(R"([false, "图片尺寸过大（12000×12000 像素）：封面图片不能超过 8000 万像素，封面未更改。",)"
                                 R"( false, "图片尺寸过大（12000×12000 像素）：头像图片不能超过 8000 万像素，头像未更改。"])"));
  EXPECT_FALSE(fs::exists(book_dir(book) / "covers" / "cover.png"));

  // A print-size cover is scaled in a worker to the cover's size.
  const fs::path print = data_root() / "cache" / "print.jpg";
  testing_support::write_file(print, testing_support::test_jpeg(6000, 9000, 12, 85));
  json ok = js(file_from(print, "印刷版.jpg") +
               "const lib = (await import('/views/library.js')).default; return await lib.setCover(lib.books[0], file);");
  ASSERT_EQ(ok, true) << text("#error-text");
  EXPECT_EQ(picture_size(book_dir(book) / "covers" / "cover.png"), std::make_pair(800, 1200));
}

TEST_F(PicturesTest, AvatarsAreCheckedScaledAndDrawnFromTheirThumbnails) {
  auto book = make_book("角色之书");
  json character = invoke("create_character", {{"character", {{"bookId", book["id"]}, {"name", "林远"}}}});
  const std::string id = character["id"];
  const fs::path stored = data_root() / "avatars" / (id + "_avatar.png");
  open_book(book, "characters");
  ASSERT_TRUE(wait_for("document.querySelector('#characters [data-character-id]')"));
  const std::string set_avatar =
      "const chars = (await import('/views/characters.js')).default; const c = chars.characters[0];";

  // What is no picture is refused, whatever its name says.
  json refused = js(set_avatar + "return await chars.setAvatar(c, new File(['不是图片'], '笔记.png', { type: 'image/png' }));");
  EXPECT_EQ(refused, false);
  EXPECT_EQ(text("#error-text"), "“笔记.png”不是图片：头像只能是 PNG、JPEG、WebP 或 GIF 图片，头像未更改。");
  EXPECT_FALSE(fs::exists(stored));

  // A large picture is scaled down before the upload; the card draws its thumbnail.
  json ok = js(set_avatar +
               "const canvas = new OffscreenCanvas(3000, 2000); const g = canvas.getContext('2d');"
               "g.fillStyle = '#3a6'; g.fillRect(0, 0, 3000, 2000);"
               "const blob = await canvas.convertToBlob({ type: 'image/png' });"
               "return await chars.setAvatar(c, new File([blob], '大头像.png'));");
  ASSERT_EQ(ok, true) << text("#error-text");
  EXPECT_TRUE(testing_support::read_file(stored).starts_with("\xFF\xD8\xFF")) << "scaled to JPEG";
  EXPECT_LE(fs::file_size(stored), 256u * 1024);
  EXPECT_EQ(picture_size(stored), std::make_pair(512, 341));
  const fs::path thumb = planning::avatar_thumb_path(id);
  const std::string img = "document.querySelector('#characters .avatar img')";
  ASSERT_TRUE(wait_for(img + "?.complete && " + img + ".naturalHeight === 128")) << js("return [" + img + "?.src, " + img + "?.complete, " + img + "?.naturalWidth, " + img + "?.naturalHeight];");
  const std::string thumb_url =
      js("return (await import('/lib/bridge.js')).localFileUrl(" + core::quote(thumb.string()) + ");");
  EXPECT_TRUE(js("return " + img + ".src;").get<std::string>().starts_with(thumb_url + "?v=")) << js("return " + img + ".src;");
  EXPECT_EQ(text("#events"), "「林远」的头像已更新");

  // An avatar stored as it was picked before pictures were scaled (a huge file) is listed by
  // name only, drawn as the name's letter until its thumbnail is made, then from that.
  testing_support::write_file(stored, testing_support::test_jpeg(1600, 1600, 255, 100));
  ASSERT_GT(fs::file_size(stored), 4u * 1024 * 1024);
  fs::remove(thumb);
  json listed = invoke("get_characters", {{"bookId", book["id"]}});
  EXPECT_LT(listed.dump().size(), 2048u);
  EXPECT_EQ(listed[0]["avatar_thumb"], nullptr);
  js("await (await import('/views/characters.js')).default.load(); return true;");
  ASSERT_TRUE(wait_for("!document.querySelector('#characters .avatar img') && document.querySelector('#characters .avatar').textContent === '林'"));
  ASSERT_TRUE(testing_support::spin_until([&] { return fs::exists(thumb); })) << "made behind the window after the list";
  js("await (await import('/views/characters.js')).default.load(); return true;");
  ASSERT_TRUE(wait_for(img + "?.complete && " + img + ".naturalWidth === 128"));
}

TEST_F(PicturesTest, BytesCrossTheBridgeAsBase64AndPicturesPickedInTheChooserArriveWhole) {
  auto book = make_book("封面之书");
  invoke("create_character", {{"character", {{"bookId", book["id"]}, {"name", "林远"}}}});

  // Every form of bytes goes as Base64 text, its place listed; nothing else changes.
  json sent = js("const texts = []; const keep = (e) => texts.push(e.detail);"
                 "document.addEventListener('tandrel:invoke', keep);"
                 "const buffer = new Uint8Array([9, 0, 1, 2, 255, 9]).buffer;"
                 "await window.__TANDREL__.invoke('no_such_command', { bytes: new Uint8Array(buffer, 1, 4),"
                 "  deep: { 'a/b~c': [new ArrayBuffer(0), new DataView(buffer, 4, 2)] }, n: [1], s: 'AAEC' }).catch(() => {});"
                 "await window.__TANDREL__.invoke('no_such_command', { n: [1] }).catch(() => {});"
                 "document.removeEventListener('tandrel:invoke', keep);"
                 "return texts.map((t) => { const [line, ...bytes] = t.split('\\n'); const c = JSON.parse(line);"
                 "  return [c.args, c.base64 ?? null, bytes]; });");
  EXPECT_EQ(sent, json::parse(R"([[{"bytes":"","deep":{"a/b~c":["",""]},"n":[1],"s":"AAEC"},)"
                              R"(["/args/bytes","/args/deep/a~1b~0c/0","/args/deep/a~1b~0c/1"], ["AAEC/w==", "", "/wk="]],)"
                              R"( [{"n":[1]}, null, []]])"));

  // Bytes from the middle of a buffer reach the back end exactly.
  const fs::path small = data_root() / "cache" / "small.jpg";
  const std::string jpeg = testing_support::test_jpeg(40, 30, 12, 85);
  testing_support::write_file(small, jpeg);
  json uploaded = js("const { localFileUrl } = await import('/lib/bridge.js');"
                     "const raw = new Uint8Array(await (await fetch(localFileUrl(" + core::quote(small.string()) + "))).arrayBuffer());"
                     "const padded = new Uint8Array(raw.length + 5); padded.set(raw, 3);"
                     "return await window.__TANDREL__.invoke('upload_cover', { bookId: " + book["id"].dump() + ", bytes: padded.subarray(3, 3 + raw.length) });");
  EXPECT_EQ(uploaded, fs::absolute(book_dir(book) / "covers" / "cover.png").string());
  EXPECT_EQ(testing_support::read_file(book_dir(book) / "covers" / "cover.png"), jpeg);

  // A large noisy picture picked in the chooser as a cover and as an avatar: scaled, sent as
  // Base64 (about four thirds of its bytes, not four times), stored and shown.
  const fs::path noisy = data_root() / "cache" / "噪点大图.jpg";
  testing_support::write_file(noisy, testing_support::test_jpeg(3000, 2000, 255, 95));
  js("window.__uploads = []; document.addEventListener('tandrel:invoke', (e) => {"
     "  if (/^\\{\"id\":\\d+,\"cmd\":\"upload_/.test(e.detail.slice(0, 40)))"
     "    window.__uploads.push([e.detail.length, JSON.parse(e.detail.split('\\n')[0]).base64]); });"
     "return true;");
  click("[data-view=library]");
  const std::string card = "#books [data-book-id='" + book["id"].get<std::string>() + "']";
  ASSERT_TRUE(wait_for("document.querySelector(\"" + card + " [data-action=cover]\")"));
  pick_in_next_chooser(noisy);
  click(card + " [data-action=cover]");
  ASSERT_TRUE(wait_for("document.querySelector('#events').textContent === '《封面之书》的封面已更新'")) << text("#error-text");
  const fs::path cover = book_dir(book) / "covers" / "cover.png";
  EXPECT_EQ(picture_size(cover), std::make_pair(1200, 800));
  ASSERT_TRUE(wait_for("document.querySelector(\"" + card + " .cover img\")?.complete"));

  open_book(book, "characters");
  ASSERT_TRUE(wait_for("document.querySelector('#characters [data-action=avatar]')"));
  pick_in_next_chooser(noisy);
  click("#characters [data-action=avatar]");
  ASSERT_TRUE(wait_for("document.querySelector('#events').textContent === '「林远」的头像已更新'")) << text("#error-text");
  json character = invoke("get_characters", {{"bookId", book["id"]}})[0];
  const fs::path avatar = data_root() / "avatars" / (character["id"].get<std::string>() + "_avatar.png");
  EXPECT_EQ(picture_size(avatar), std::make_pair(512, 341));

  json uploads = js("return window.__uploads;");
  ASSERT_EQ(uploads.size(), 2u) << uploads;
  const size_t stored[] = {fs::file_size(cover), fs::file_size(avatar)};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(uploads[i][1], json::array({"/args/bytes"}));
    EXPECT_LT(uploads[i][0].get<double>(), stored[i] * 4.0 / 3.0 + 200) << "bytes sent as text of numbers";
  }
}

}  // namespace
