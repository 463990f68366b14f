#pragma once
// A book in a fresh data root, driven through the real command table.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/json_write.h"
#include "tests/support/temp_home.h"

namespace testing_support {

class BookTest : public HomeTest {
 protected:
  CommandHarness h_;
  std::string book_ = make_book("长夜");

  std::string make_book(const std::string& title) {
    return h_.ok("create_book", {{"book", {{"title", title}}}})["id"].get<std::string>();
  }
  std::string add_volume(const std::string& title, const std::string& book = "") {
    return h_.ok("create_volume", {{"volume", {{"bookId", book.empty() ? book_ : book}, {"title", title}}}})["id"]
        .get<std::string>();
  }
  // A chapter in the given volume (the default volume when `volume` is empty).
  std::string add_chapter(const std::string& volume, const std::string& title, const std::string& content = "") {
    core::json chapter = {{"bookId", book_}, {"title", title}, {"content", content}};
    if (!volume.empty()) chapter["volumeId"] = volume;
    return h_.ok("create_chapter", {{"chapter", chapter}})["id"].get<std::string>();
  }
  fs::path book_dir(const std::string& book = "") const {
    return home_.data_root() / "books" / (book.empty() ? book_ : book);
  }
  fs::path chapter_file(const std::string& volume, const std::string& chapter) const {
    return book_dir() / "volumes" / volume / (chapter + ".md");
  }
  core::json catalog() const { return core::json::parse(read_file(book_dir() / "catalog.json")); }
  core::json meta() const { return core::json::parse(read_file(book_dir() / "book.json")); }
  // The ids of one volume's chapters, in catalog order.
  std::vector<std::string> chapter_ids(size_t volume_index) const {
    std::vector<std::string> ids;
    const core::json cat = catalog();
    for (const auto& c : cat["volumes"][volume_index]["chapters"]) ids.push_back(c["id"]);
    return ids;
  }
};

}  // namespace testing_support
