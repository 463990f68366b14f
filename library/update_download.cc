/*
 * Downloads an update package into the per-user private update folder, streaming the body into a
 * hidden .part file while hashing it with SHA-256, then checks the digest, closes the file,
 * renames it to its final name and passes the path to the opener. Download holds the temporary
 * file, the digest context and the errors recorded inside the HTTP callbacks, which return false
 * to stop the transfer. Those errors are examined after perform returns, in the order status,
 * folder, size, save. The destructor closes and unlinks the .part file unless its name was cleared
 * after the rename.
 */
#include "library/update_download.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "core/files.h"
#include "core/http_client.h"
#include "core/ids.h"
#include "library/opener.h"
#include "library/private_temp_dir.h"
#include "core/text_space.h"

namespace library {

namespace {

constexpr std::string_view kUpdateFolder = "plotwick-updates";
constexpr std::string_view kFallbackName = "plotwick-update";

bool is_web_address(std::string_view text) { return text.starts_with("https://") || text.starts_with("http://"); }

// Only the given side is folded to lowercase, because to_hex already produces lowercase: "AB12"
// matches "ab12". A length difference fails at once.
bool same_digest(std::string_view computed_lower, std::string_view given) {
  if (computed_lower.size() != given.size()) return false;
  for (size_t i = 0; i < given.size(); ++i) {
    char c = given[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != computed_lower[i]) return false;
  }
  return true;
}

// Two lowercase digits per byte, high nibble first: 0x3f gives "3f".
std::string to_hex(const unsigned char* bytes, unsigned int size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 0xF]);
  }
  return out;
}

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// The package being received: a temporary file in the update folder, hashed as it is written.
struct Download {
  std::optional<PrivateDir> dir;
  std::string temp_name;
  int fd = -1;
  DigestContext digest{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
  uint64_t size = 0;
  // Set from the head before begin runs, so it holds a non-2xx status even when no file was made.
  long status = 0;
  bool body_started = false;
  bool too_large = false;
  std::string prepare_error;
  std::string save_error;

  ~Download() { discard(); }

  void discard() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    // Unlinked through the folder's descriptor, so the removal stays inside the folder that was
    // checked.
    if (dir && !temp_name.empty()) ::unlinkat(dir->fd(), temp_name.c_str(), 0);
    temp_name.clear();
  }

  bool begin(const std::string& name) {
    auto opened = open_private_temp_dir(kUpdateFolder);
    if (!opened) {
      prepare_error = opened.error();
      return false;
    }
    dir.emplace(std::move(*opened));
    // The random eight-character suffix keeps two downloads of the same package from colliding on
    // O_EXCL.
    temp_name = "." + name + ".part-" + core::new_uuid_v4().substr(0, 8);
    fd = ::openat(dir->fd(), temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
      save_error = core::errno_text(errno);
      // Cleared so that discard does not unlink a file this call did not create.
      temp_name.clear();
      return false;
    }
    // temp_name stays set on this failure, so discard removes the file just created.
    if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) {
      save_error = "SHA-256 is unavailable";
      return false;
    }
    body_started = true;
    return true;
  }

  bool write(std::string_view piece, uint64_t max_bytes) {
    // size grows before the check, so the piece that crosses the limit is neither hashed nor
    // written: with a limit of 10, pieces of 6 and 6 reach 12 and stop at the second.
    size += piece.size();
    if (size > max_bytes) {
      too_large = true;
      return false;
    }
    EVP_DigestUpdate(digest.get(), piece.data(), piece.size());
    if (int err = core::write_all(fd, piece); err != 0) {
      save_error = core::errno_text(err);
      return false;
    }
    return true;
  }

  std::string hex_digest() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(digest.get(), out, &length);
    return to_hex(out, length);
  }
};

}  // namespace

std::string update_file_name(std::string_view address) {
  size_t slash = address.rfind('/');
  std::string_view segment = slash == std::string_view::npos ? address : address.substr(slash + 1);
  segment = segment.substr(0, segment.find('?'));
  std::string name;
  const auto* s = reinterpret_cast<const unsigned char*>(segment.data());
  for (size_t i = 0; i < segment.size();) {
    unsigned char c = s[i];
    // The length comes from the lead byte, so a multi-byte character becomes a single "_": "é"
    // (two bytes) gives one "_".
    size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
    bool keep = len == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '-' || c == '.' || c == '_');
    name.push_back(keep ? static_cast<char>(c) : '_');
    i += len;
  }
  // This also catches an empty name, since find_first_not_of answers npos on it; "." and ".."
  // would otherwise name folder entries.
  if (name.find_first_not_of('.') == std::string::npos) return std::string(kFallbackName);
  return name;
}

core::Result<std::string> download_and_open_update(std::string url, std::optional<std::string> sha256) {
  return download_and_open_update_body(std::move(url), std::move(sha256), UpdateDownloadLimits{});
}

core::Result<std::string> download_and_open_update_body(std::string url, std::optional<std::string> sha256,
                                                        const UpdateDownloadLimits& limits) {
  // Trimmed before the scheme test, so surrounding white space does not reject an address.
  std::string address(core::trim_space(url));
  if (!is_web_address(address)) return core::fail("Only http and https URLs can be downloaded");
  // A missing or blank checksum leaves expected empty, which skips the digest comparison below.
  std::string expected = sha256 ? std::string(core::trim_space(*sha256)) : std::string();
  std::string name = update_file_name(address);

  Download download;
  core::http::Request request;
  request.url = address;
  // A dead connection must not hold the task for ever.
  request.connect_timeout = std::chrono::seconds(30);
  request.low_speed_bytes = 1;
  request.low_speed_time = std::chrono::seconds(120);
  core::http::Handlers handlers;
  handlers.on_head = [&](const core::http::ResponseHead& head) {
    download.status = head.status;
    if (head.status < 200 || head.status > 299) return false;
    // Refusing a non-2xx head keeps an error page out of the package file.
    return download.begin(name);
  };
  handlers.on_body = [&](std::string_view piece) { return download.write(piece, limits.max_bytes); };

  auto outcome = core::http::perform(request, handlers);
  if (!outcome) {
    if (download.body_started) return core::fail(fmt::format("Failed to read update package: {}", outcome.error()));
    return core::fail(fmt::format("Failed to download update package: {}", outcome.error()));
  }
  if (download.status < 200 || download.status > 299)
    return core::fail(fmt::format("Update package download failed: HTTP {}", download.status));
  if (!download.prepare_error.empty())
    return core::fail(fmt::format("Failed to prepare update directory: {}", download.prepare_error));
  if (download.too_large)
    return core::fail(
        fmt::format("Failed to read update package: the package is larger than {} bytes", limits.max_bytes));
  if (!download.save_error.empty())
    return core::fail(fmt::format("Failed to save update package: {}", download.save_error));

  // Finalized only after every error check has passed.
  std::string digest = download.hex_digest();
  if (!expected.empty() && !same_digest(digest, expected)) return core::fail("Update package checksum mismatch");
  // fd is taken out first so that discard will not close it again, whatever close answers.
  int fd = download.fd;
  download.fd = -1;
  if (::close(fd) != 0) return core::fail(fmt::format("Failed to save update package: {}", core::errno_text(errno)));
  const PrivateDir& dir = *download.dir;
  // A rename within the same folder replaces an earlier package of this name; on failure temp_name
  // is still set, so the destructor removes the part file.
  if (::renameat(dir.fd(), download.temp_name.c_str(), dir.fd(), name.c_str()) != 0)
    return core::fail(fmt::format("Failed to save update package: {}", core::errno_text(errno)));
  download.temp_name.clear();

  std::string path = (dir.path() / name).string();
  // Checked after the rename, so a path that is not UTF-8 leaves the saved file in place.
  if (!core::is_valid_utf8(path)) return core::fail("Update package path is not valid UTF-8");
  if (auto st = spawn_detached({opener_program(), path}); !st)
    return core::fail(fmt::format("Failed to open update package: {}", st.error()));
  return path;
}

}  // namespace library
