#include "export/export_file.h"

#include "core/files.h"
#include "core/temp_leftovers.h"

namespace exporting {

core::Status write_export_file(const std::filesystem::path& path, std::string_view bytes) {
  // The temporary file goes beside the file a link leads to, so that is where leftovers are.
  if (auto target = core::link_final_target(path)) {
    std::filesystem::path dir = target->parent_path();
    core::remove_temp_files_from_earlier_runs(dir.empty() ? std::filesystem::path(".") : dir);
  }
  return core::write_file_atomic(path, bytes);
}

}  // namespace exporting
