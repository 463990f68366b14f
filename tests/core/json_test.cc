// The strict reader of the store's files and the two JSON writers.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <regex>
#include <string>

#include "core/jnode.h"
#include "core/json_write.h"
#include "store/book_files.h"
#include "store/records.h"

namespace {

using store::parse_book_meta;
using store::parse_catalog;

// Holds only the fields book.json requires; every optional field is absent, and the first test
// shows each one written back as null.
const std::string kMinimalMeta =
    R"({"id":"b1","title":"T","wordCount":0,"chapterCount":0,"createdAt":"c","updatedAt":"u","status":"draft"})";

// Replaces the first occurrence of `from` in the minimal book.json.
std::string meta_with(const std::string& from, const std::string& to) {
  std::string s = kMinimalMeta;
  auto at = s.find(from);
  // EXPECT rather than ASSERT because ASSERT cannot be used in a function that returns a value; if
  // `from` is missing, replace is given npos and std::string throws std::out_of_range.
  EXPECT_NE(at, std::string::npos) << from;
  return s.replace(at, from.size(), to);
}

// The sortOrder argument is pasted in unquoted as raw JSON text, so "-1" gives a negative integer
// and "1.5" a fraction for the reader to refuse.
std::string catalog_with_chapter(const std::string& sort_order) {
  return R"({"bookId":"b","volumes":[{"id":"v","title":"V","sortOrder":0,"createdAt":"c","chapters":[)"
         R"({"id":"c","title":"C","volumeId":"v","sortOrder":)" +
         sort_order + R"(,"status":"draft","note":null,"targetWords":null,"wordCount":3,"createdAt":"c","updatedAt":"u"}]}]})";
}

// An error text is the prefix, the reader's message, then where the problem is.
void expect_error(const std::string& text, const std::string& prefix, const std::string& message) {
  // The greedy group and the $ anchor take the last " at line N column M" as the position, so a
  // message that itself contains such words, as in the last BookMetaErrors case, is still compared
  // whole.
  std::regex form("^(.*) at line [0-9]+ column [0-9]+$");
  std::smatch m;
  ASSERT_TRUE(text.rfind(prefix, 0) == 0) << text;
  std::string rest = text.substr(prefix.size());
  ASSERT_TRUE(std::regex_match(rest, m, form)) << text;
  EXPECT_EQ(m[1].str(), message) << text;
}

// Both extra and word_count are unknown keys and are skipped, so the snake-case spelling is not
// read as wordCount; the writer then emits every field in declared order, each absent optional as
// null.
TEST(StrictReader, MinimalBookMetaWritesAbsentOptionalsAsNullAndDropsUnknownKeys) {
  auto meta = parse_book_meta(meta_with(R"("id":"b1")", R"("id":"b1","extra":{"deep":[1,2,{"x":null}]},"word_count":5)"));
  ASSERT_TRUE(meta) << meta.error();
  EXPECT_FALSE(meta->cover);
  EXPECT_FALSE(meta->tags);
  EXPECT_FALSE(meta->worldview_id);
  EXPECT_EQ(core::to_pretty(store::to_ojson(*meta)),
            "{\n"
            "  \"id\": \"b1\",\n"
            "  \"title\": \"T\",\n"
            "  \"cover\": null,\n"
            "  \"genre\": null,\n"
            "  \"description\": null,\n"
            "  \"author\": null,\n"
            "  \"targetWords\": null,\n"
            "  \"tags\": null,\n"
            "  \"wordCount\": 0,\n"
            "  \"chapterCount\": 0,\n"
            "  \"createdAt\": \"c\",\n"
            "  \"updatedAt\": \"u\",\n"
            "  \"status\": \"draft\",\n"
            "  \"worldviewId\": null\n"
            "}");
}

TEST(StrictReader, BookMetaFieldValues) {
  // A negative count is accepted and targetWords takes the largest i64; the second parse below
  // checks the smallest.
  auto meta = parse_book_meta(meta_with(R"("wordCount":0)", R"("wordCount":-7,"targetWords":9223372036854775807,)"
                                                              R"("tags":["a","中"],"cover":null,"worldviewId":"w")"));
  ASSERT_TRUE(meta) << meta.error();
  EXPECT_EQ(meta->word_count, -7);
  EXPECT_EQ(meta->target_words, INT64_MAX);
  EXPECT_EQ(meta->tags, (std::vector<std::string>{"a", "中"}));
  EXPECT_FALSE(meta->cover);
  EXPECT_EQ(meta->worldview_id, "w");
  auto low = parse_book_meta(meta_with(R"("wordCount":0)", R"("wordCount":-9223372036854775808)"));
  ASSERT_TRUE(low) << low.error();
  EXPECT_EQ(low->word_count, INT64_MIN);
}

TEST(StrictReader, BookMetaErrors) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Each message is matched without its trailing position. A duplicate fails even with both values
  // valid, and a quoted "5" or a null is refused where an integer is due.
  const Case cases[] = {
      {meta_with(R"("title":"T")", R"("title":"T","title":"U")"), "duplicate field `title`"},
      {meta_with(R"("wordCount":0)", R"("word_count":0)"), "missing field `wordCount`"},
      {meta_with(R"("status":"draft")", R"("x":1)"), "missing field `status`"},
      {meta_with(R"("wordCount":0)", R"("wordCount":1.5)"), "invalid type: floating point `1.5`, expected i64"},
      {meta_with(R"("wordCount":0)", R"("wordCount":9223372036854775808)"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {meta_with(R"("wordCount":0)", R"("wordCount":"5")"), "invalid type: string \"5\", expected i64"},
      {meta_with(R"("wordCount":0)", R"("wordCount":null)"), "invalid type: null, expected i64"},
      {meta_with(R"("title":"T")", R"("title":7)"), "invalid type: integer `7`, expected a string"},
      // A text that looks like a position must not stand in for the real one.
      {meta_with(R"("wordCount":0)", R"("wordCount":"x at line 1 column 2")"),
       "invalid type: string \"x at line 1 column 2\", expected i64"},
  };
  for (const auto& c : cases) {
    auto r = parse_book_meta(c.text);
    ASSERT_FALSE(r) << c.text;
    expect_error(r.error(), "Failed to parse book meta: ", c.message);
  }
  // A fraction in an optional integer, and a number beyond 64 bits, fail as well.
  for (const char* v : {"2.0", "1e3", "18446744073709551616", "-9223372036854775809"}) {
    auto r = parse_book_meta(meta_with(R"("wordCount":0)", R"("wordCount":0,"targetWords":)" + std::string(v)));
    EXPECT_FALSE(r) << v;
  }
}

TEST(StrictReader, WholeDocumentErrors) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Text after the value, a top-level string or number where a record is due, and input that ends
  // early each fail.
  const Case cases[] = {
      {kMinimalMeta + " x", "trailing characters"},
      {kMinimalMeta + "\n{}", "trailing characters"},
      {R"("text")", "invalid type: string \"text\", expected struct BookMeta"},
      {"42", "invalid type: integer `42`, expected struct BookMeta"},
      {"", "EOF while parsing a value"},
      {R"({"id":"b1",)", "EOF while parsing an object"},
  };
  for (const auto& c : cases) {
    auto r = parse_book_meta(c.text);
    ASSERT_FALSE(r) << c.text;
    expect_error(r.error(), "Failed to parse book meta: ", c.message);
  }
  // Only white space may follow the document.
  EXPECT_TRUE(parse_book_meta(" \n\t" + kMinimalMeta + " \r\n "));
}

TEST(StrictReader, ErrorPositionIsLineAndColumn) {
  std::string text = "{\n  \"id\": \"b\",\n  \"id\": \"c\"\n}";
  auto r = parse_book_meta(text);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to parse book meta: duplicate field `id` at line 3 column 11");
  auto catalog = parse_catalog("{}");
  ASSERT_FALSE(catalog);
  EXPECT_EQ(catalog.error(), "Failed to parse catalog: missing field `bookId` at line 1 column 2");
}

// The rewritten text must parse again and write back to the same bytes, so read then write is
// stable.
TEST(StrictReader, CatalogSortOrderRoundTripAndFractionRefused) {
  auto catalog = parse_catalog(catalog_with_chapter("-1"));
  ASSERT_TRUE(catalog) << catalog.error();
  ASSERT_EQ(catalog->volumes.at(0).chapters.size(), 1u);
  EXPECT_EQ(catalog->volumes[0].chapters[0].sort_order, -1);
  std::string written = core::to_pretty(store::to_ojson(*catalog));
  EXPECT_NE(written.find("\"sortOrder\": -1,"), std::string::npos) << written;
  auto again = parse_catalog(written);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(core::to_pretty(store::to_ojson(*again)), written);

  auto fraction = parse_catalog(catalog_with_chapter("1.5"));
  ASSERT_FALSE(fraction);
  expect_error(fraction.error(), "Failed to parse catalog: ", "invalid type: floating point `1.5`, expected i64");
  // An error inside a volume record carries the same catalog prefix as one at the top.
  auto nested_dup = parse_catalog(R"({"bookId":"b","volumes":[{"id":"v","id":"w","title":"V","sortOrder":0,"createdAt":"c","chapters":[]}]})");
  ASSERT_FALSE(nested_dup);
  expect_error(nested_dup.error(), "Failed to parse catalog: ", "duplicate field `id`");
  auto volume_missing = parse_catalog(R"({"bookId":"b","volumes":[{"id":"v","title":"V","createdAt":"c","chapters":[]}]})");
  ASSERT_FALSE(volume_missing);
  expect_error(volume_missing.error(), "Failed to parse catalog: ", "missing field `sortOrder`");
  auto not_list = parse_catalog(R"({"bookId":"b","volumes":{}})");
  ASSERT_FALSE(not_list);
  expect_error(not_list.error(), "Failed to parse catalog: ", "invalid type: map, expected a sequence");
}

// A record may also be an array of its fields in declared order: a chapter has 10, a volume 5 with
// its chapters last, a book meta 14 and a catalog 2.
TEST(StrictReader, ArrayFormOfEachRecordNeedsEveryElement) {
  const std::string chapter = R"(["c","C",null,2,"draft",null,null,3,"t1","t2"])";
  const std::string volume = R"(["v","V",1,"t0",[)" + chapter + "]]";
  const std::string meta = R"(["b","T",null,null,null,null,null,null,5,1,"t1","t2","draft",null])";

  auto catalog = parse_catalog(R"(["b",[)" + volume + "]]");
  ASSERT_TRUE(catalog) << catalog.error();
  EXPECT_EQ(catalog->book_id, "b");
  ASSERT_EQ(catalog->volumes.at(0).chapters.size(), 1u);
  EXPECT_EQ(catalog->volumes[0].sort_order, 1);
  EXPECT_EQ(catalog->volumes[0].chapters[0].sort_order, 2);
  EXPECT_EQ(catalog->volumes[0].chapters[0].word_count, 3);
  auto m = parse_book_meta(meta);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->word_count, 5);
  EXPECT_EQ(m->status, "draft");

  struct Case {
    std::string text;
    bool is_meta;
    std::string message;
  };
  // Too few elements name the record and its full count; too many give a message without the
  // record's name.
  const Case cases[] = {
      {R"(["b","T",null,null,null,null,null,null,5,1,"t1","t2","draft"])", true,
       "invalid length 13, expected struct BookMeta with 14 elements"},
      {R"(["b","T",null,null,null,null,null,null,5,1,"t1","t2","draft",null,null])", true,
       "invalid length 15, expected fewer elements in array"},
      {R"(["b"])", false, "invalid length 1, expected struct Catalog with 2 elements"},
      {R"(["b",[["v","V",1,"t0"]]])", false, "invalid length 4, expected struct CatalogVolume with 5 elements"},
      {R"(["b",[["v","V",1,"t0",[["c","C",null,2,"draft",null,null,3,"t1"]]]]])", false,
       "invalid length 9, expected struct CatalogChapter with 10 elements"},
      {R"(["b",[],1])", false, "invalid length 3, expected fewer elements in array"},
      {R"(["b",[true]])", false, "invalid type: boolean `true`, expected struct CatalogVolume"},
  };
  for (const auto& c : cases) {
    if (c.is_meta) {
      auto r = parse_book_meta(c.text);
      ASSERT_FALSE(r) << c.text;
      expect_error(r.error(), "Failed to parse book meta: ", c.message);
    } else {
      auto r = parse_catalog(c.text);
      ASSERT_FALSE(r) << c.text;
      expect_error(r.error(), "Failed to parse catalog: ", c.message);
    }
  }
}

// Builds depth empty arrays, one inside the next, as text; nested(2) is "[[]]".
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The book object is itself one level, so an unknown key's value 127 deep makes 128 in all and
// passes, while 128 makes 129 and is refused.
TEST(StrictReader, NestingLimitIs128) {
  EXPECT_TRUE(core::parse_strict(nested(128)));
  auto deep = core::parse_strict(nested(129));
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().find("recursion limit exceeded"), std::string::npos) << deep.error();
  // An unknown key is skipped, but its value must still be within the limit.
  EXPECT_TRUE(parse_book_meta(meta_with(R"("id":"b1")", R"("id":"b1","x":)" + nested(127))));
  auto r = parse_book_meta(meta_with(R"("id":"b1")", R"("id":"b1","x":)" + nested(128)));
  ASSERT_FALSE(r);
  expect_error(r.error(), "Failed to parse book meta: ", "recursion limit exceeded");
  // Deep nesting must fail cleanly, never overflow the stack.
  EXPECT_FALSE(core::parse_strict(std::string(100000, '[')));
}

// -0 comes back as an unsigned integer while -1 is Int, so the minus sign alone does not pick the
// kind; 2.5e1 is Float. The surrogate pair joins into one four-byte UTF-8 character.
TEST(StrictReader, StringsAndNumbers) {
  auto node = core::parse_strict(R"(["a\"\\\/\b\f\n\r\t", "\u4e2d\ud83d\ude00", -0, 18446744073709551615, -1, 2.5e1])");
  ASSERT_TRUE(node) << node.error();
  const auto& e = node->elements;
  ASSERT_EQ(e.size(), 6u);
  EXPECT_EQ(e[0].text, "a\"\\/\b\f\n\r\t");
  EXPECT_EQ(e[1].text, "中\xF0\x9F\x98\x80");
  EXPECT_EQ(e[2].kind, core::JNode::Kind::UInt);
  EXPECT_EQ(e[3].uint_value, UINT64_MAX);
  EXPECT_EQ(e[4].kind, core::JNode::Kind::Int);
  EXPECT_EQ(e[4].int_value, -1);
  EXPECT_EQ(e[5].kind, core::JNode::Kind::Float);
  EXPECT_DOUBLE_EQ(e[5].float_value, 25.0);
  // Refused: a lone high surrogate, an unknown escape, a raw line feed in a string, a leading
  // zero, a point without digits, a lone minus, trailing commas, a missing colon or comma, cut-off
  // literals and an exponent past the double range.
  for (const char* bad : {R"("\ud83d")", R"("\x")", "\"a\nb\"", "01", "1.", "-", "[1,]", R"({"a" 1})", "tru", "nul",
                          R"({"a":1,})", "[1 2]", "1e400"}) {
    EXPECT_FALSE(core::parse_strict(bad)) << bad;
  }
}

// An empty tags list is written as [] and not null, and an empty status or blank worldviewId is
// written as given, so only an absent optional becomes null.
TEST(Writers, PrettyBookMetaAndCatalogExactBytes) {
  store::BookMeta meta;
  meta.id = "b";
  meta.title = "书名";
  meta.tags = std::vector<std::string>{};
  meta.target_words = -1;
  meta.word_count = 12;
  meta.chapter_count = 1;
  meta.created_at = "t1";
  meta.updated_at = "t2";
  meta.status = "";
  meta.worldview_id = "  ";
  EXPECT_EQ(core::to_pretty(store::to_ojson(meta)),
            "{\n  \"id\": \"b\",\n  \"title\": \"书名\",\n  \"cover\": null,\n  \"genre\": null,\n"
            "  \"description\": null,\n  \"author\": null,\n  \"targetWords\": -1,\n  \"tags\": [],\n"
            "  \"wordCount\": 12,\n  \"chapterCount\": 1,\n  \"createdAt\": \"t1\",\n  \"updatedAt\": \"t2\",\n"
            "  \"status\": \"\",\n  \"worldviewId\": \"  \"\n}");

  // An empty list stays on one line as [] even in pretty output, as here and in the second
  // volume's chapters below.
  store::Catalog catalog{"b", {}};
  EXPECT_EQ(core::to_pretty(store::to_ojson(catalog)), "{\n  \"bookId\": \"b\",\n  \"volumes\": []\n}");
  // The braces fill fields in declared order, which is also the written order: id, title,
  // volumeId, sortOrder, status, note, targetWords, wordCount, createdAt, updatedAt.
  store::CatalogChapter chapter{"c", "第一章", "v", 0, "draft", "n\n", 100, 3, "t1", "t2"};
  catalog.volumes.push_back(store::CatalogVolume{"v", "卷", 0, "t0", {chapter}});
  catalog.volumes.push_back(store::CatalogVolume{"w", "空", 1, "t0", {}});
  EXPECT_EQ(core::to_pretty(store::to_ojson(catalog)),
            "{\n"
            "  \"bookId\": \"b\",\n"
            "  \"volumes\": [\n"
            "    {\n"
            "      \"id\": \"v\",\n"
            "      \"title\": \"卷\",\n"
            "      \"sortOrder\": 0,\n"
            "      \"createdAt\": \"t0\",\n"
            "      \"chapters\": [\n"
            "        {\n"
            "          \"id\": \"c\",\n"
            "          \"title\": \"第一章\",\n"
            "          \"volumeId\": \"v\",\n"
            "          \"sortOrder\": 0,\n"
            "          \"status\": \"draft\",\n"
            "          \"note\": \"n\\n\",\n"
            "          \"targetWords\": 100,\n"
            "          \"wordCount\": 3,\n"
            "          \"createdAt\": \"t1\",\n"
            "          \"updatedAt\": \"t2\"\n"
            "        }\n"
            "      ]\n"
            "    },\n"
            "    {\n"
            "      \"id\": \"w\",\n"
            "      \"title\": \"空\",\n"
            "      \"sortOrder\": 1,\n"
            "      \"createdAt\": \"t0\",\n"
            "      \"chapters\": []\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST(Writers, CompactEscapesOnlyWhatJsonRequires) {
  std::string text = "a\"b\\c\nd\te\bf\fg\rh\x1fi\x01j\x7fk中/";
  std::string expected = R"("a\"b\\c\nd\te\bf\fg\rh\u001fi\u0001j)" "\x7f" R"(k中/")";
  EXPECT_EQ(core::to_compact(core::json(text)), expected);
  EXPECT_EQ(core::quote(text), expected);
  EXPECT_EQ(core::to_compact(core::ojson(text)), expected);
  // Records keep declared order; free-form objects are byte ordered; no white space.
  core::ojson record = core::ojson::object();
  record["z"] = 1;
  record["a"] = core::ojson::array({true, nullptr, -2});
  EXPECT_EQ(core::to_compact(record), R"({"z":1,"a":[true,null,-2]})");
  core::json free = {{"z", 1}, {"B", "x"}, {"a", core::json::object()}};
  EXPECT_EQ(core::to_compact(free), R"({"B":"x","a":{},"z":1})");
  EXPECT_EQ(core::to_pretty(core::json::object()), "{}");
  EXPECT_EQ(core::to_pretty(core::json::array()), "[]");
}

// The writers give what nlohmann's dump gives, byte for byte, for every kind of value: the
// front end and the store's files were made with it.
template <class J>
J random_value(std::mt19937& rng, int depth) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto text = [&] {
    static const std::string pieces[] = {"a", "书", "😀", "\"", "\\", "\n", "\t", "\b", "\f", "\r", "\x01", "\x1f",
                                         "\x7f", "/", " ", "\xff", "\xc3", "\xed\xa0\x80", "\xe4\xb8", "\xc0\xaf", "",
                                         "0123456789-abcdef", "2024-01-01T00:00:00+08:00"};
    std::string s;
    for (int i = pick(10); i > 0; --i) s += pieces[pick(std::size(pieces))];
    return s;
  };
  // Up to depth 3 containers may be drawn (kinds 6 and 7); deeper, only scalars (0 to 5), so
  // nesting always stops.
  int kind = depth > 3 ? pick(6) : pick(8);
  switch (kind) {
    case 0: return nullptr;
    case 1: return pick(2) == 0;
    // rng() gives 32-bit values, so this spans roughly -1.8e13 to 4.3e9, both signs.
    case 2: return static_cast<int64_t>(rng()) - static_cast<int64_t>(rng()) * 4096;
    // Shift binds tighter than |, so two 32-bit draws fill the high and low halves of a full
    // 64-bit unsigned value.
    case 3: return static_cast<uint64_t>(rng()) << 32 | rng();
    // The mantissa runs from -2e9 to about 2.3e9 and ldexp scales it by 2 to a power from -100 to
    // 99, giving tiny and huge doubles of both signs.
    case 4: return std::ldexp(static_cast<double>(rng()) - 2e9, pick(200) - 100);
    case 5: return text();
    case 6: {
      J array = J::array();
      for (int i = pick(4); i > 0; --i) array.push_back(random_value<J>(rng, depth + 1));
      return array;
    }
    default: {
      J object = J::object();
      // A repeated key overwrites the earlier member, so an object may hold fewer members than
      // were drawn.
      for (int i = pick(4); i > 0; --i) object[text()] = random_value<J>(rng, depth + 1);
      return object;
    }
  }
}

template <class J>
void expect_writers_match_dump(const J& value) {
  // The replace handler lets dump write text that is not valid UTF-8 instead of throwing, which
  // some random pieces are.
  const auto handler = nlohmann::json::error_handler_t::replace;
  // Indent -1 gives compact text and 2 the pretty form; ensure_ascii false leaves non-ASCII bytes
  // unescaped.
  EXPECT_EQ(core::to_compact(value), value.dump(-1, ' ', false, handler));
  EXPECT_EQ(core::to_pretty(value), value.dump(2, ' ', false, handler));
}

TEST(Writers, MatchTheLibraryDumpByteForByte) {
  // Covers the integer extremes, negative zero, a string holding a NUL byte and a key that needs
  // escaping.
  const core::json fixed[] = {
      nullptr, true, 0, -1, INT64_MIN, UINT64_MAX, 0.1, -0.0, 1e300, 1.5, "", "\x7f\x01\x1f",
      core::json::array(), core::json::object(), {{"a", core::json::array()}, {"b", core::json::object()}},
      {{"k\"\\", {1, {2, {3}}}}}, std::string("\0x", 2), "\xe4\xb8\xad\xe6\x96\x87\xf0\x9f\x98\x80",
  };
  for (const auto& value : fixed) {
    expect_writers_match_dump(value);
    expect_writers_match_dump(core::ojson(value));
  }
  // A fixed seed draws the same 3000 values on every run, so a failure can be repeated.
  std::mt19937 rng(20241213);
  for (int i = 0; i < 3000; ++i) {
    expect_writers_match_dump(random_value<core::json>(rng, 0));
    expect_writers_match_dump(random_value<core::ojson>(rng, 0));
  }
  EXPECT_EQ(core::quote("引\"号\n"), "\"引\\\"号\\n\"");
}

// A value nested `depth` deep around a 0, built from the inside out (no recursion anywhere).
template <class J>
J deep_value(int depth, bool objects) {
  // Each pass wraps the value so far in one more array, or an object under key k, moving rather
  // than copying it.
  J v = 0;
  for (int i = 0; i < depth; ++i) {
    J outer = objects ? J::object() : J::array();
    if (objects) outer["k"] = std::move(v);
    else outer.push_back(std::move(v));
    v = std::move(outer);
  }
  return v;
}

std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(Writers, AnyNestingIsWrittenWithoutRecursion) {
  for (int depth : {50000, 200000}) {
    SCOPED_TRACE(depth);
    std::string arrays = std::string(depth, '[') + "0" + std::string(depth, ']');
    std::string objects = repeated("{\"k\":", depth) + "0" + std::string(depth, '}');
    // EXPECT_TRUE on == keeps a mismatch from printing both texts, which run to hundreds of
    // kilobytes.
    EXPECT_TRUE(core::to_compact(deep_value<core::json>(depth, false)) == arrays);
    EXPECT_TRUE(core::to_compact(deep_value<core::ojson>(depth, true)) == objects);
  }
  // Pretty text grows with the square of the depth; a thousand levels still match the library.
  expect_writers_match_dump(deep_value<core::json>(1000, true));
  expect_writers_match_dump(deep_value<core::ojson>(1000, false));
}

}  // namespace
