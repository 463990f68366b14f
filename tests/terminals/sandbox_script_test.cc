/*
 * Tests the sandbox script generators and the UTF-8 helpers the terminal code relies on. Generated
 * scripts must match golden files byte for byte, and values pasted into double-quoted shell text
 * must come out escaped. Byte streams may only be held back, decoded or split on character
 * boundaries.
 */
#include <gtest/gtest.h>

#include "core/files.h"
#include "tests/support/temp_home.h"
#include "terminals/sandbox_scripts.h"
#include "terminals/utf8_pieces.h"

namespace {

// Golden files are read from the folder the build supplies as TANDREL_GOLDEN_DIR.
std::string golden(const std::string& name) { return testing_support::read_file(std::string(TANDREL_GOLDEN_DIR) + "/" + name); }

size_t lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

TEST(SandboxScripts, MatchTheirGoldenText) {
  std::string agent = terminals::agent_sandbox_script("/home/writer/小说/work", "/home/writer/.bun/bin/bun",
                                                    "/home/writer/Projects/Kestrune/src/dev-entry.ts");
  EXPECT_EQ(agent, golden("agent_sandbox.sh"));
  // Line counts are checked as well, so a change that edits both script and golden file and adds
  // or drops lines still fails here.
  EXPECT_EQ(lines(agent), 64u);
  std::string writer =
      terminals::writer_sandbox_script("/home/writer/Documents/Tandrel/books/b1", "/home/writer/.bun/bun-linux-x64/bun",
                                     "/home/writer/Desktop/Kestrune/src/dev-entry.ts");
  EXPECT_EQ(writer, golden("writer_sandbox.sh"));
  EXPECT_EQ(lines(writer), 71u);
}

TEST(SandboxScripts, PastedValuesStayPlainInsideDoubleQuotes) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain/路径 with space", "plain/路径 with space"},
      {R"(a"b)", R"(a\"b)"},
      {"$(rm -rf ~)", "\\$(rm -rf ~)"},
      {"`id`", "\\`id\\`"},
      {R"(back\slash)", R"(back\\slash)"},
      {"{0}{1}", "{0}{1}"},
  };
  // Only the double quote, dollar sign, backtick and backslash gain a backslash. Spaces, non-ASCII
  // text and braces pass through unchanged.
  for (const auto& [raw, escaped] : cases) EXPECT_EQ(terminals::escape_for_double_quotes(raw), escaped) << raw;
  // A marker inside a value is not filled a second time.
  std::string script = terminals::writer_sandbox_script("/b/{1}", "/bun", "/e");
  EXPECT_NE(script.find("SANDBOX=\"/b/{1}\""), std::string::npos);
}

TEST(Utf8Pieces, HoldBackOnlyACharacterThatHasBegun) {
  const std::pair<std::string, size_t> cases[] = {
      {"abc", 3},
      {"ab\xE4", 2},          // first byte of 中
      {"ab\xE4\xB8", 2},      // two of three
      {"ab\xE4\xB8\xAD", 5},  // whole
      {"\xF0\x9F\x98", 0},    // three of four
      {"ab\xFF", 3},          // invalid: nothing to wait for
      {"ab\xE0\x80", 4},      // cannot start a valid character
      {"\x80\x80\x80\x80", 4},
      {"", 0},
  };
  // complete_utf8_length returns how many leading bytes can be passed on now. A trailing partial
  // sequence that could still become valid is held back, while bytes that can never form a
  // character count as complete.
  for (const auto& [bytes, length] : cases) EXPECT_EQ(terminals::complete_utf8_length(bytes), length) << bytes;
}

TEST(Utf8Pieces, ValidityOfThreeByteCharacters) {
  const std::pair<std::string, bool> cases[] = {
      {"汉字\xEF\xBF\xBF", true},   {"\xE1\x80", false},          {"\xE1\x41\x80", false},
      {"\xE1\x80\xC0", false},     {"\xED\xA0\x80", false},      {"\xE0\x80\x80", false},
      {"\xEE\x80\x80", true},      {"ab\xEF\xBF", false},
  };
  for (const auto& [bytes, valid] : cases) EXPECT_EQ(core::is_valid_utf8(bytes), valid) << bytes;
}

TEST(Utf8Pieces, DecoderJoinsSplitCharactersAndReplacesOnlyInvalidBytes) {
  terminals::Utf8PieceDecoder decoder;
  std::string text(decoder.feed("a\xE4"));
  text += decoder.feed("\xB8");
  text += decoder.feed("\xAD\xFF" "b\xF0\x9F");
  text += decoder.finish();
  // The split character is joined across three feeds. The invalid byte and the unfinished
  // four-byte start left over at finish each become one replacement character.
  EXPECT_EQ(text, "a中\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

TEST(Utf8Pieces, PartsEndOnCharacterBoundaries) {
  std::string ascii(40000, 'a');
  auto parts = terminals::split_at_char_boundaries(ascii, 16384);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].size(), 16384u);
  EXPECT_EQ(parts[1].size(), 16384u);
  EXPECT_EQ(parts[2].size(), 7232u);

  std::string cut = std::string(16383, 'a') + "中" + "b";  // byte 16384 falls inside 中
  parts = terminals::split_at_char_boundaries(cut, 16384);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0], std::string(16383, 'a'));
  EXPECT_EQ(parts[1], "中b");

  std::string chinese;
  for (int i = 0; i < 200; ++i) chinese += "汉";
  // Each character is three bytes, so limits of 500, 499 and 498 all yield 166 whole characters,
  // which is 498 bytes.
  for (size_t limit : {500u, 499u, 498u}) EXPECT_EQ(terminals::utf8_prefix(chinese, limit).size(), 498u) << limit;
}

}  // namespace
