/*
 * Encodes and reads the journal an outline save leaves in its folder, a list of staged-file
 * renames and of removals as relative paths. Reading refuses the whole journal on the first bad
 * entry, so a caller never gets part of a plan: each path must be a plain relative path reached
 * without a link, and renames and removals must not touch the journal itself.
 */
#include "store/workshop_journal.h"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/files.h"
#include "core/home_entries.h"
#include "core/json_write.h"

namespace store {

namespace {

// The refusal text names the journal and the offending entry.
std::string refused(const fs::path& journal, std::string_view entry) {
  return fmt::format("完成大纲保存失败 {}: 记录中的 {} 不在大纲文件夹之内或经过链接，未执行；请核对后删除此记录文件",
                     journal.string(), entry);
}

// A relative path inside the outline folder, reached without a link; else the refusal.
core::Result<fs::path> home_entry(const fs::path& outline_dir, const fs::path& journal, const core::json& item) {
  // A non-string entry is a format error, not a refusal.
  if (!item.is_string()) return core::fail(fmt::format("完成大纲保存失败 {}: 记录格式无效", journal.string()));
  const auto& text = item.get_ref<const std::string&>();
  auto relative = core::plain_relative_path(text);
  if (!relative || !core::reached_without_link(outline_dir, *relative)) return core::fail(refused(journal, text));
  return *relative;
}

}  // namespace

// Both keys are always written, so an empty plan encodes as two empty arrays, which the reader
// accepts.
std::string encode_workshop_plan(const WorkshopPlan& plan) {
  core::json out = {{"renames", core::json::array()}, {"removals", core::json::array()}};
  for (const auto& [from, to] : plan.renames) out["renames"].push_back({from.string(), to.string()});
  for (const auto& path : plan.removals) out["removals"].push_back(path.string());
  return core::to_compact(out);
}

core::Result<std::optional<WorkshopPlan>> read_workshop_journal(const fs::path& outline_dir) {
  const fs::path journal = outline_dir / kWorkshopJournalName;
  auto failed = [&](const std::string& error) {
    return core::fail(fmt::format("完成大纲保存失败 {}: {}", journal.string(), error));
  };
  struct stat st{};
  if (::lstat(journal.c_str(), &st) != 0) {
    // A missing journal, or a missing folder on the way to it, means no save was interrupted; any
    // other lstat error fails.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<WorkshopPlan>();
    return failed(core::errno_text(errno));
  }
  // A journal is a file the save wrote; a link in its place leads somewhere else.
  if (S_ISLNK(st.st_mode)) return core::fail(refused(journal, kWorkshopJournalName));
  auto text = core::read_file_bytes(journal);
  if (!text) return failed(text.error());
  // Parsing without exceptions turns bad text into a discarded value, which fails the object check
  // below as a format error.
  core::json plan = core::json::parse(*text, nullptr, false);
  if (!plan.is_object() || !plan["renames"].is_array() || !plan["removals"].is_array()) return failed("记录格式无效");
  WorkshopPlan out;
  for (const auto& pair : plan["renames"]) {
    // Each rename must be a two-element array: staged path, then target.
    if (!pair.is_array() || pair.size() != 2) return failed("记录格式无效");
    auto from = home_entry(outline_dir, journal, pair[0]);
    if (!from) return core::fail(from.error());
    auto to = home_entry(outline_dir, journal, pair[1]);
    if (!to) return core::fail(to.error());
    // A rename puts a staged file over its own file beside it, never over the journal.
    std::string from_name = from->filename().string(), to_name = to->filename().string();
    // For example "a/.tandrel-stage-x" over "a/x" passes; a target in another folder, a staged
    // target, or the journal itself is refused.
    if (!from_name.starts_with(kStagedPrefix) || from->parent_path() != to->parent_path() ||
        to_name.starts_with(kStagedPrefix) || *to == fs::path(kWorkshopJournalName))
      return core::fail(refused(journal, pair[1].get<std::string>()));
    out.renames.emplace_back(std::move(*from), std::move(*to));
  }
  for (const auto& item : plan["removals"]) {
    auto path = home_entry(outline_dir, journal, item);
    if (!path) return core::fail(path.error());
    // Removing the journal from inside its own plan is refused.
    if (*path == fs::path(kWorkshopJournalName)) return core::fail(refused(journal, item.get<std::string>()));
    out.removals.push_back(std::move(*path));
  }
  return std::optional<WorkshopPlan>(std::move(out));
}

}  // namespace store
