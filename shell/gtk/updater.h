#pragma once
// The shell's self-update for the front end: fetch the manifest over HTTPS, compare versions,
// download the package into a private folder while checking its minisign signature.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/app_config.h"
#include "core/json_write.h"
#include "core/result.h"

namespace shell::gtk {

struct UpdateInfo {
  std::string version;
  std::string current_version;
  std::string date;
  std::string body;
  std::string url;
  std::string signature;
  core::json raw;
};

// The platform key looked up under "platforms" of a manifest.
std::string update_target();

// Reads a manifest: {version, notes?, pub_date?, platforms: {target: {url, signature}}} or the
// same with url and signature at the top. Nothing when the version is not newer.
core::Result<std::optional<UpdateInfo>> parse_update_manifest(std::string_view body, const config::SemVer& current,
                                                              std::string_view current_text, std::string_view target);

// $TMPDIR/tandrel-<uid>/<name>, mode 0700, checked to be ours and not a link.
core::Result<std::filesystem::path> private_temp_folder(std::string_view name);

class Updater {
 public:
  // Plain http is refused unless allow_plain_http (tests against a loopback server only).
  Updater(config::UpdaterConfig config, config::SemVer current, std::string current_text, bool allow_plain_http = false);

  core::Result<std::optional<UpdateInfo>> check() const;

  // Downloads the package into the folder; the file stays only when its signature matches.
  core::Result<std::filesystem::path> download(const UpdateInfo& update, const std::filesystem::path& folder) const;

  static constexpr size_t kMaxPackageBytes = size_t(1) << 30;

 private:
  core::Status check_transport(std::string_view url) const;

  config::UpdaterConfig config_;
  config::SemVer current_;
  std::string current_text_;
  bool allow_plain_http_;
};

}  // namespace shell::gtk
