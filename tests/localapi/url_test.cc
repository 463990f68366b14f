/*
 * Checks two target parsers against tables of (target, expected optional). path_id_segment takes
 * the last path piece, and query_book_id looks in the query first, then at the path. Percent
 * escapes are kept undecoded.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "localapi/url.h"

namespace {

using std::nullopt;
using std::optional;
using std::string;

// Empty pieces from doubled or trailing slashes are skipped. A slash inside the query does not
// count, and a bare prefix gives nullopt.
TEST(ApiUrl, PathIdSegmentTakesTheLastPiece) {
  const std::pair<const char*, optional<string>> cases[] = {
      {"/api/volumes/vol1", "vol1"},
      {"/api/volumes//vol1/", "vol1"},
      {"/api/volumes/vol1/x", "x"},
      {"/api/chapters/ch1?bookId=bk1", "ch1"},
      {"/api/chapters/a%20b", "a%20b"},
      {"/api/volumes/", nullopt},
      {"/api/volumes?x=/a/b/c", nullopt},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(localapi::path_id_segment(url), expected) << url;
}

// Either key spelling works and the first one wins. The keys are case-sensitive, and a value
// holding '=' or a second '?' fails. Without a query, the first piece after the route path is
// used, so "bk3/more" gives bk3.
TEST(ApiUrl, QueryBookIdPrefersTheQueryThenThePath) {
  const std::pair<const char*, optional<string>> cases[] = {
      {"/api/volumes?bookId=bk1", "bk1"},
      {"/api/chapters?x=1&book_id=bk2", "bk2"},
      {"/api/chapters?book_id=first&bookId=second", "first"},
      {"/api/volumes/bk3", "bk3"},
      {"/api/volumes/bk3/more", "bk3"},
      {"/api/volumes?bookId=", ""},
      {"/api/volumes?bookId=a=b", nullopt},
      {"/api/volumes?bookid=bk1", nullopt},
      {"/api/volumes?bookId=a%20b", "a%20b"},
      {"/api/volumes?x=1?bookId=b", nullopt},
      {"/api/volumes/bk4?x=1", "bk4"},
      {"/api/volumes", nullopt},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(localapi::query_book_id(url), expected) << url;
}

}  // namespace
