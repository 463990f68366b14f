/*
 * Checks for and downloads signed updates. Updater::check tries the configured endpoints in turn
 * and follows redirects itself, so every hop is held to the transport rule. It parses the first
 * 200 answer with parse_update_manifest and takes 204 as no update. Updater::download streams the
 * package into a hidden file in the given folder and feeds each piece to a MinisignVerifier. The
 * file is renamed to its final name only after the size limit, the fsync and the signature all
 * pass. private_temp_folder gives each user an owner-only folder to hold such files.
 */
#include "shell/gtk/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>

#include "core/files.h"
#include "core/json_read.h"
#include "core/http_client.h"
#include "core/ids.h"
#include "shell/gtk/minisign.h"
#include "shell/payment_return.h"

namespace shell::gtk {

namespace fs = std::filesystem;

namespace {

// Hop 0 is the first request, so at most five redirects are followed; a redirect answer on the
// last hop is left as the final response.
constexpr int kMaxRedirects = 5;

std::string header_value(const core::http::Headers& headers, std::string_view name) {
  const std::string* value = core::http::find_header(headers, name);
  return value ? *value : std::string();
}

// A relative Location resolved against the URL it came from.
std::string resolve_location(const std::string& from, const std::string& location) {
  if (location.find("://") != std::string::npos) return location;
  UrlParts parts = split_url(from);
  size_t scheme_end = from.find("://");
  size_t authority_end = from.find('/', scheme_end + 3);
  std::string origin = from.substr(0, authority_end);
  if (location.starts_with('/')) return origin + location;
  std::string base = parts.path.substr(0, parts.path.rfind('/') + 1);
  return origin + base + location;
}

std::string string_member(const core::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string update_target() {
#if defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-x86_64";
#endif
}

core::Result<std::optional<UpdateInfo>> parse_update_manifest(std::string_view body, const config::SemVer& current,
                                                              std::string_view current_text, std::string_view target) {
  auto parsed = core::parse_json(body);
  if (!parsed || !parsed->is_object()) return core::fail("the update manifest is not a JSON object");
  const core::json& manifest = *parsed;
  std::string version = string_member(manifest, "version");
  auto remote = config::parse_semver(version);
  if (!remote) return core::fail(fmt::format("the update manifest's version is not a semantic version: {}", version));
  // A remote version equal to or older than the running one means no update, not an error.
  if (config::compare_semver(*remote, current) <= 0) return std::optional<UpdateInfo>();
  const core::json* entry = &manifest;
  // When a platforms object exists, the entry for this target supplies url and signature; without
  // one, the manifest's top level does.
  if (auto platforms = manifest.find("platforms"); platforms != manifest.end() && platforms->is_object()) {
    auto found = platforms->find(std::string(target));
    if (found == platforms->end() || !found->is_object()) {
      return core::fail(fmt::format("the update manifest has no package for {}", target));
    }
    entry = &*found;
  }
  UpdateInfo info;
  info.version = version;
  info.current_version = std::string(current_text);
  info.date = string_member(manifest, "pub_date");
  info.body = string_member(manifest, "notes");
  info.url = string_member(*entry, "url");
  info.signature = string_member(*entry, "signature");
  info.raw = manifest;
  if (info.url.empty() || info.signature.empty()) {
    return core::fail(fmt::format("the update manifest has no package for {}", target));
  }
  return std::optional<UpdateInfo>(std::move(info));
}

core::Result<fs::path> private_temp_folder(std::string_view name) {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  // The folder is named after the numeric user id, so users who share a temp folder each get their
  // own.
  fs::path mine = tmp / fmt::format("tandrel-{}", ::getuid());
  // EEXIST is accepted because the folder persists between runs; the lstat checks below decide
  // whether what already exists may be used.
  if (::mkdir(mine.c_str(), 0700) != 0 && errno != EEXIST) {
    return core::fail(fmt::format("Failed to create {}: {}", mine.string(), core::errno_text(errno)));
  }
  struct stat st {};
  if (::lstat(mine.c_str(), &st) != 0) return core::fail(fmt::format("Failed to read {}: {}", mine.string(), core::errno_text(errno)));
  // lstat does not follow links, so a link in its place fails the folder test. The folder must
  // belong to this user and grant group and others no rights.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
    return core::fail(fmt::format("refusing to use {}: not a private folder of this user", mine.string()));
  }
  fs::path folder = mine / std::string(name);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return core::fail(fmt::format("Failed to create {}: {}", folder.string(), core::errno_text(errno)));
  }
  // The parent already shuts out other users, so only the subfolder's type and owner are checked.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    return core::fail(fmt::format("refusing to use {}: not a private folder of this user", folder.string()));
  }
  return folder;
}

Updater::Updater(config::UpdaterConfig config, config::SemVer current, std::string current_text, bool allow_plain_http)
    : config_(std::move(config)), current_(std::move(current)), current_text_(std::move(current_text)),
      allow_plain_http_(allow_plain_http) {}

core::Status Updater::check_transport(std::string_view url) const {
  if (url.starts_with("https://")) return {};
  // Plain HTTP is accepted only when the updater was constructed with allow_plain_http.
  if (allow_plain_http_ && url.starts_with("http://")) return {};
  return core::fail(fmt::format("the update address must use HTTPS: {}", url));
}

core::Result<std::optional<UpdateInfo>> Updater::check() const {
  if (config_.endpoints.empty()) return core::fail("no update address is configured");
  if (config_.pubkey.empty()) return core::fail("no update public key is configured");
  std::string last_error;
  for (const auto& endpoint : config_.endpoints) {
    std::string url = endpoint;
    core::Result<core::http::Response> response = core::fail(std::string());
    for (int hop = 0; hop <= kMaxRedirects; ++hop) {
      // Every hop, redirects included, must pass the transport rule; a refusal ends the whole
      // check instead of moving on to the next endpoint.
      if (auto st = check_transport(url); !st) return core::fail(st.error());
      core::http::Request request;
      request.url = url;
      request.follow_redirects = false;
      request.headers = {{"Accept", "application/json"}};
      request.connect_timeout = std::chrono::seconds(15);
      request.total_timeout = std::chrono::seconds(60);
      response = core::http::fetch(request, 1 << 20);
      if (!response || response->status < 300 || response->status >= 400) break;
      url = resolve_location(url, header_value(response->headers, "location"));
    }
    // A failed endpoint records its error and the next one is tried; only the last error is
    // reported.
    if (!response) {
      last_error = response.error();
      continue;
    }
    if (response->status == 204) return std::optional<UpdateInfo>();
    if (response->status != 200) {
      last_error = fmt::format("the update server answered status {}", response->status);
      continue;
    }
    // The first endpoint that answers 200 decides: a bad manifest there fails the check without
    // trying the rest.
    return parse_update_manifest(response->body, current_, current_text_, update_target());
  }
  return core::fail(fmt::format("Could not fetch a valid release JSON from the remote: {}", last_error));
}

core::Result<fs::path> Updater::download(const UpdateInfo& update, const fs::path& folder) const {
  // Key and signature are parsed before any file is created, so a bad configuration leaves nothing
  // on disk.
  auto key = parse_minisign_public_key(config_.pubkey);
  if (!key) return core::fail(key.error());
  auto verifier = MinisignVerifier::start(*key, update.signature);
  if (!verifier) return core::fail(verifier.error());

  std::string name = split_url(update.url).path;
  name = name.substr(name.rfind('/') + 1);
  // The name is the last segment of the URL path; anything is_plain_component rejects falls back
  // to a fixed name.
  if (!core::is_plain_component(name)) name = "update-package";
  fs::path target = folder / name;
  // The partial file gets a fresh UUID-based name with a leading dot. O_EXCL and O_NOFOLLOW make
  // the open fail rather than reuse or follow anything already at that path.
  fs::path partial = folder / fmt::format(".{}.{}", core::new_uuid_v4(), "part");
  int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return core::fail(fmt::format("Failed to create {}: {}", partial.string(), core::errno_text(errno)));

  size_t written = 0;
  std::string write_error;
  std::string url = update.url;
  core::Result<core::http::Outcome> outcome = core::fail(std::string());
  for (int hop = 0; hop <= kMaxRedirects; ++hop) {
    if (auto st = check_transport(url); !st) {
      ::close(fd);
      ::unlink(partial.c_str());
      return core::fail(st.error());
    }
    std::string location;
    long status = 0;
    core::http::Request request;
    request.url = url;
    request.follow_redirects = false;
    request.connect_timeout = std::chrono::seconds(15);
    request.low_speed_bytes = 1;
    request.low_speed_time = std::chrono::seconds(60);
    core::http::Handlers handlers;
    handlers.on_head = [&](const core::http::ResponseHead& head) {
      status = head.status;
      location = header_value(head.headers, "location");
      return status == 200;
    };
    handlers.on_body = [&](std::string_view piece) {
      // The limit is checked before writing, so the file never grows past kMaxPackageBytes;
      // returning false records the reason in write_error.
      if (written + piece.size() > kMaxPackageBytes) {
        write_error = "the update package is larger than allowed";
        return false;
      }
      if (int err = core::write_all(fd, piece); err != 0) {
        write_error = fmt::format("Failed to write {}: {}", partial.string(), core::errno_text(err));
        return false;
      }
      written += piece.size();
      // Only bytes that were written reach the verifier, so the signature is checked over exactly
      // what the file holds.
      verifier->update(piece);
      return true;
    };
    outcome = core::http::perform(request, handlers);
    if (outcome && status >= 300 && status < 400 && !location.empty()) {
      url = resolve_location(url, location);
      continue;
    }
    // A non-200 answer is reported by its status only when no write or size error is already
    // recorded.
    if (outcome && status != 200 && write_error.empty()) {
      write_error = fmt::format("the update server answered status {}", status);
    }
    break;
  }
  // fsync runs before close so the data is on disk before the rename gives it its final name.
  bool synced = ::fsync(fd) == 0;
  ::close(fd);
  auto fail = [&](std::string text) -> core::Result<fs::path> {
    ::unlink(partial.c_str());
    return core::fail(std::move(text));
  };
  if (!outcome) return fail(outcome.error());
  if (!write_error.empty()) return fail(write_error);
  if (!synced) return fail(fmt::format("Failed to write {}: {}", partial.string(), core::errno_text(errno)));
  // The signature is checked only once the whole file is written. A mismatch deletes the partial
  // file, so a bad package never appears under the final name.
  if (auto st = verifier->finish(); !st) return fail(st.error());
  // rename replaces any file already at the target name in one step, since both paths are in the
  // same folder.
  if (::rename(partial.c_str(), target.c_str()) != 0) {
    return fail(fmt::format("Failed to write {}: {}", target.string(), core::errno_text(errno)));
  }
  return target;
}

}  // namespace shell::gtk
