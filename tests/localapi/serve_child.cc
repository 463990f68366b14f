// A process that runs the local API as the application does, for tests that flood it under
// limits set on this process alone. Prints the port, then answers each line "files" on
// standard input with "ok" when a file of its own can still be written and read back.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "core/files.h"
#include "store/paths.h"
#include "localapi/start.h"

int main() {
  std::filesystem::create_directories(store::data_root());
  auto api = localapi::start_local_api(localapi::PortRange{0, 0}, stderr);
  if (!api) return 1;
  std::cout << api->port << std::endl;
  std::string line;
  int round = 0;
  while (std::getline(std::cin, line)) {
    if (line != "files") continue;
    auto path = store::data_root() / ("own-file-" + std::to_string(++round));
    auto written = core::write_file_atomic(path, "own bytes");
    auto back = written ? core::read_text_file(path) : core::Result<std::string>(core::fail(written.error()));
    if (back && *back == "own bytes") std::cout << "ok" << std::endl;
    else std::cout << "failed: " << (back ? "other bytes" : back.error()) << std::endl;
  }
  return 0;
}
