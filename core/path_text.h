#pragma once
// Text from outside that names a file, a folder or an address. The system reads such text as
// a C string, where a NUL ends it early ("catalog.json\0.bak" names catalog.json, a base
// address cut at a NUL sends the request to "/"), so text holding one is refused before it
// becomes a path or an address.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/jnode.h"
#include "core/result.h"

namespace core {

Status check_path_text(std::string_view text);
Status check_address_text(std::string_view text);
Result<std::filesystem::path> path_from_text(std::string_view text);

// Command arguments checked as above when the call is read; the body receives the text.
struct PathText {
  std::string text;
  operator std::string() && { return std::move(text); }
};
struct AddressText {
  std::string text;
  operator std::string() && { return std::move(text); }
};

Status read_into(const JNode& n, PathText& out);
Status read_into(const JNode& n, AddressText& out);

}  // namespace core
