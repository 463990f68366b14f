/*
 * Pulls ids out of a request target by plain splitting, with no decoding. split keeps empty pieces
 * ("a//b" gives a, "", b), and path_pieces drops them, so "/api//volumes/" yields api, volumes.
 */
#include "localapi/url.h"

#include <vector>

namespace localapi {

namespace {

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

std::vector<std::string_view> path_pieces(std::string_view path) {
  std::vector<std::string_view> out;
  for (auto piece : split(path, '/'))
    if (!piece.empty()) out.push_back(piece);
  return out;
}

}  // namespace

std::string_view target_path(std::string_view target) { return target.substr(0, target.find('?')); }

std::optional<std::string> path_id_segment(std::string_view target) {
  auto pieces = path_pieces(target_path(target));
  // "/api/volumes" has only two pieces and gives none, while "/api/volumes/v1" gives v1.
  if (pieces.size() < 3) return std::nullopt;
  return std::string(pieces.back());
}

std::optional<std::string> query_book_param(std::string_view target) {
  auto parts = split(target, '?');
  if (parts.size() < 2) return std::nullopt;
  // Only the text between the first and second '?' is searched. A pair must split into exactly two
  // parts, so "bookId=a=b" and a bare "bookId" are skipped.
  for (auto pair : split(parts[1], '&')) {
    auto kv = split(pair, '=');
    if (kv.size() == 2 && (kv[0] == "bookId" || kv[0] == "book_id")) return std::string(kv[1]);
  }
  return std::nullopt;
}

std::optional<std::string> query_book_id(std::string_view target) {
  if (auto given = query_book_param(target)) return given;
  auto pieces = path_pieces(target_path(target));
  // pieces[2] is the third piece whatever follows, so "/api/volumes/b3/more" gives b3.
  if (pieces.size() >= 3) return std::string(pieces[2]);
  return std::nullopt;
}

}  // namespace localapi
