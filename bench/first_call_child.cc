// One command in a fresh process, as the first call after the application starts: prints how
// long the call alone took, in nanoseconds. HOME names the data root.
//
//   tandrel-first-call get_chapters <bookId>
//   tandrel-first-call update_chapter <bookId> <chapterId> <contentFile>
#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "library/chapter_commands.h"

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  auto started = std::chrono::steady_clock::now();
  std::string error;
  if (cmd == "get_chapters" && argc == 3) {
    auto list = library::get_chapters(argv[2]);
    if (!list) error = list.error();
  } else if (cmd == "update_chapter" && argc == 5) {
    std::ifstream in(argv[4], std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    library::UpdateChapterRequest data;
    data.content = text.str();
    started = std::chrono::steady_clock::now();
    auto answer = library::update_chapter(argv[3], std::move(data), std::string(argv[2]));
    if (!answer) error = answer.error();
  } else {
    std::cerr << "usage: tandrel-first-call get_chapters <bookId> | update_chapter <bookId> <chapterId> <file>\n";
    return 2;
  }
  auto elapsed = std::chrono::steady_clock::now() - started;
  if (!error.empty()) {
    std::cerr << error << "\n";
    return 1;
  }
  std::cout << std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() << "\n";
  return 0;
}
