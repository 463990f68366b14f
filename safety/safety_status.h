#pragma once
// How safe one book's data is: the integrity check of its files against its records, and the
// safety status (where it lives, the workspace backups, versions and drafts kept).
#include <string>
#include <vector>

#include "core/json_write.h"
#include "core/result.h"

namespace safety {

struct IntegrityIssue {
  std::string severity;  // "error" or "warning"
  std::string message;
  std::string path;
};

core::ojson to_json(const std::vector<IntegrityIssue>& issues);

core::Result<std::vector<IntegrityIssue>> check_book_integrity(const std::string& book_id);

// The commands.
core::Result<core::ojson> run_book_integrity_check(std::string book_id);
core::Result<core::ojson> get_book_safety_status(std::string book_id);

}  // namespace safety
