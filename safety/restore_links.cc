#include "safety/restore_links.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <deque>
#include <optional>

#include <fmt/format.h>

#include "core/files.h"
#include "safety/tree_copy.h"

namespace safety {

namespace {

using Parts = std::vector<std::string>;

Parts parts_of(const fs::path& path) {
  Parts out;
  for (const auto& part : path) {
    std::string text = part.string();
    if (!text.empty() && text != "/") out.push_back(std::move(text));
  }
  return out;
}

// The folder a link must stay in: its book for entries below books/<id>, else the data root.
// Nothing for the books folder and the book folders themselves, which are never links.
std::optional<size_t> bound_size(const Parts& link) {
  if (link.empty() || link[0] != "books") return 0;
  if (link.size() <= 2) return std::nullopt;
  return 2;
}

fs::path joined(const fs::path& base, const Parts& parts) {
  fs::path out = base;
  for (const auto& p : parts) out /= p;
  return out;
}

}  // namespace

bool link_stays_inside(const fs::path& staging, const fs::path& relative, const fs::path& live_root) {
  Parts link = parts_of(relative);
  auto bound = bound_size(link);
  if (!bound) return false;
  const Parts bounds(link.begin(), link.begin() + static_cast<std::ptrdiff_t>(*bound));
  // Resolved as the system would after the swap, one component at a time: `at` is where the
  // walk stands (below the root), `pending` what is left to walk. Leaving the bounds at any
  // step counts as leading out.
  Parts at(link.begin(), link.end() - 1);
  std::deque<std::string> pending;
  auto take_target = [&](const fs::path& from) {
    auto target = core::read_link_text(from);
    if (!target || target->empty()) return false;
    fs::path path(*target);
    Parts next = parts_of(path);
    if (path.is_absolute()) {
      // Taken from the root down: the root's own path, then the bounds, each as written.
      Parts root = parts_of(live_root);
      if (next.size() < root.size() + bounds.size() || !std::equal(root.begin(), root.end(), next.begin()) ||
          !std::equal(bounds.begin(), bounds.end(), next.begin() + static_cast<std::ptrdiff_t>(root.size())))
        return false;
      next.erase(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(root.size() + bounds.size()));
      at = bounds;
    }
    pending.insert(pending.begin(), next.begin(), next.end());
    return true;
  };
  if (!take_target(staging / relative)) return false;
  for (int hops = 0; !pending.empty();) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      if (at.size() <= bounds.size()) return false;
      at.pop_back();
      continue;
    }
    at.push_back(std::move(part));
    if (at.size() < bounds.size() || !std::equal(bounds.begin(), bounds.end(), at.begin())) return false;
    struct stat st{};
    fs::path here = joined(staging, at);
    if (::lstat(here.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
    if (++hops > 40) return false;
    at.pop_back();
    if (!take_target(here)) return false;
  }
  return at.size() >= bounds.size() && std::equal(bounds.begin(), bounds.end(), at.begin());
}

namespace {

// Every link below `relative` that leads out, judged while all links are still in place (a link
// through another that leads out must not turn into a harmless dangling one).
core::Status find_outside_links(const fs::path& staging, const fs::path& relative, const fs::path& live_root,
                                std::vector<fs::path>& found) {
  fs::path dir = relative.empty() ? staging : staging / relative;
  auto names = core::list_dir_names(dir);
  if (!names) return core::fail(fmt::format("读取目录失败 {}: {}", path_text(dir), names.error().error));
  for (const auto& name : *names) {
    fs::path entry = relative.empty() ? fs::path(name) : relative / name;
    struct stat st{};
    if (::lstat((staging / entry).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (auto s = find_outside_links(staging, entry, live_root, found); !s) return s;
    } else if (S_ISLNK(st.st_mode) && !link_stays_inside(staging, entry, live_root)) {
      found.push_back(entry);
    }
  }
  return {};
}

}  // namespace

core::Result<std::vector<std::string>> drop_outside_links(const fs::path& staging, const fs::path& live_root) {
  std::vector<fs::path> found;
  if (auto st = find_outside_links(staging, {}, live_root, found); !st) return core::fail(st.error());
  std::vector<std::string> dropped;
  for (const auto& entry : found) {
    if (::unlink((staging / entry).c_str()) != 0 && errno != ENOENT)
      return core::fail(fmt::format("删除链接失败 {}: {}", path_text(staging / entry), core::errno_text(errno)));
    dropped.push_back(path_text(entry));
  }
  std::sort(dropped.begin(), dropped.end());
  return dropped;
}

}  // namespace safety
