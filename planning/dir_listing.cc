/*
 * Compares the text after the last dot with "md", so "notes.MD" and "a.md.bak" fail.
 */
#include "planning/dir_listing.h"

namespace planning {

bool has_md_extension(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == "md";
}

}  // namespace planning
