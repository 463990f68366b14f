// Build-time generator of the embedded front end: compresses every file below one or more
// folders with Brotli, stores identical contents once, and writes a C++ source holding the blobs
// and a perfect-hash table over the keys ("/" + path inside its folder). Further folders (such as
// the libraries the build brings in from npm) are merged at the same root; a key that two
// folders provide is an error rather than a silent choice.
//
//   tandrel-embed-assets <folder> <output.cc> <function name> [<further folder>...]
#include <brotli/encode.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "config/asset_hash.h"

namespace fs = std::filesystem;

namespace {

struct Table {
  uint64_t seed = 0;
  std::vector<uint32_t> pilots;
  std::vector<int> slots;  // index into keys, -1 for free
};

bool read_file(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  out = buffer.str();
  return static_cast<bool>(in) || in.eof();
}

bool compress(const std::string& input, std::string& out) {
  size_t size = BrotliEncoderMaxCompressedSize(input.size());
  if (size == 0) size = input.size() + 1024;
  out.resize(size);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input.size(),
                             reinterpret_cast<const uint8_t*>(input.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    return false;
  }
  out.resize(size);
  return true;
}

// Hash-and-displace: buckets are placed largest first, each with the first pilot that sends all
// of its keys to free, distinct slots. A new seed is tried when a bucket cannot be placed.
bool build_table(const std::vector<std::string>& keys, Table& table) {
  size_t n = keys.size();
  size_t slot_count = n + n / 4 + 1;
  size_t bucket_count = n / 3 + 1;
  for (uint64_t seed = 1; seed < 1000; ++seed) {
    std::vector<uint64_t> hashes(n);
    std::vector<std::vector<size_t>> buckets(bucket_count);
    for (size_t i = 0; i < n; ++i) {
      hashes[i] = config::asset_key_hash(keys[i], seed);
      buckets[config::asset_bucket(hashes[i], bucket_count)].push_back(i);
    }
    std::vector<size_t> order(bucket_count);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return buckets[a].size() > buckets[b].size(); });
    std::vector<int> slots(slot_count, -1);
    std::vector<uint32_t> pilots(bucket_count, 0);
    bool placed_all = true;
    for (size_t b : order) {
      if (buckets[b].empty()) break;
      bool placed = false;
      for (uint32_t pilot = 0; pilot < 100000 && !placed; ++pilot) {
        std::vector<size_t> taken;
        bool ok = true;
        for (size_t k : buckets[b]) {
          size_t s = config::asset_slot(hashes[k], pilot, slot_count);
          if (slots[s] != -1 || std::find(taken.begin(), taken.end(), s) != taken.end()) {
            ok = false;
            break;
          }
          taken.push_back(s);
        }
        if (!ok) continue;
        for (size_t j = 0; j < taken.size(); ++j) slots[taken[j]] = static_cast<int>(buckets[b][j]);
        pilots[b] = pilot;
        placed = true;
      }
      if (!placed) {
        placed_all = false;
        break;
      }
    }
    if (placed_all) {
      table = Table{seed, std::move(pilots), std::move(slots)};
      return true;
    }
  }
  return false;
}

// A C++ string literal for arbitrary bytes, split into lines.
void write_bytes_literal(std::ostream& out, const std::string& bytes) {
  static const char* hex = "0123456789abcdef";
  size_t column = 0;
  out << "    \"";
  bool last_was_hex = false;
  for (unsigned char c : bytes) {
    if (column >= 120) {
      out << "\"\n    \"";
      column = 0;
      last_was_hex = false;
    }
    bool is_hex_digit = std::isxdigit(c) != 0;
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?' && !(last_was_hex && is_hex_digit)) {
      out << static_cast<char>(c);
      column += 1;
      last_was_hex = false;
    } else {
      out << "\\x" << hex[c >> 4] << hex[c & 15];
      column += 4;
      last_was_hex = true;
    }
  }
  out << "\"";
}

std::string cpp_string(const std::string& text) {
  std::ostringstream out;
  write_bytes_literal(out, text);
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: tandrel-embed-assets <folder> <output.cc> <function name> [<further folder>...]\n";
    return 2;
  }
  fs::path root = argv[1];
  fs::path output = argv[2];
  std::string function = argv[3];
  std::vector<fs::path> roots{root};
  for (int i = 4; i < argc; ++i) roots.emplace_back(argv[i]);

  std::vector<std::pair<std::string, fs::path>> files;
  std::map<std::string, fs::path> provider;
  for (const fs::path& folder : roots) {
    std::error_code ec;
    if (fs::is_directory(folder, ec)) {
      for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
           it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        std::string key = "/" + fs::relative(it->path(), folder).generic_string();
        auto [seen, fresh] = provider.emplace(key, it->path());
        if (!fresh) {
          std::cerr << "both " << seen->second << " and " << it->path() << " provide " << key << "\n";
          return 1;
        }
        files.emplace_back(key, it->path());
      }
    }
    if (ec) {
      std::cerr << "cannot list " << folder << ": " << ec.message() << "\n";
      return 1;
    }
  }
  std::sort(files.begin(), files.end());

  std::vector<std::string> keys;
  std::vector<uint32_t> blob_of_key;
  std::vector<std::string> blobs;
  std::map<std::string, uint32_t> by_content;
  size_t raw_total = 0;
  for (const auto& [key, path] : files) {
    std::string bytes;
    if (!read_file(path, bytes)) {
      std::cerr << "cannot read " << path << "\n";
      return 1;
    }
    raw_total += bytes.size();
    auto found = by_content.find(bytes);
    if (found == by_content.end()) {
      std::string packed;
      if (!compress(bytes, packed)) {
        std::cerr << "cannot compress " << path << "\n";
        return 1;
      }
      found = by_content.emplace(std::move(bytes), static_cast<uint32_t>(blobs.size())).first;
      blobs.push_back(std::move(packed));
    }
    keys.push_back(key);
    blob_of_key.push_back(found->second);
  }

  Table table;
  if (!build_table(keys, table)) {
    std::cerr << "cannot build the perfect-hash table\n";
    return 1;
  }

  fs::path temp = output;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << "// Generated by tandrel-embed-assets from " << root.generic_string() << "; do not edit.\n";
    out << "// " << keys.size() << " files, " << blobs.size() << " distinct contents, " << raw_total
        << " bytes before compression.\n";
    out << "#include \"config/embedded_assets.h\"\n\nnamespace config {\n\nnamespace {\n\n";
    for (size_t i = 0; i < blobs.size(); ++i) {
      out << "const unsigned char kBlob" << i << "[] =\n";
      write_bytes_literal(out, blobs[i]);
      out << ";\n";
    }
    out << "\nconst AssetBlob kBlobs[] = {\n";
    for (size_t i = 0; i < blobs.size(); ++i) out << "    {kBlob" << i << ", " << blobs[i].size() << "},\n";
    if (blobs.empty()) out << "    {nullptr, 0},\n";
    out << "};\n\nconst uint32_t kPilots[] = {";
    for (size_t i = 0; i < table.pilots.size(); ++i) out << (i % 16 == 0 ? "\n    " : " ") << table.pilots[i] << ",";
    out << "\n};\n\nconst AssetSlot kSlots[] = {\n";
    for (int slot : table.slots) {
      if (slot < 0) {
        out << "    {{}, 0},\n";
      } else {
        out << "    {std::string_view(" << cpp_string(keys[slot]) << ", " << keys[slot].size() << "), "
            << blob_of_key[slot] << "},\n";
      }
    }
    out << "};\n\n}  // namespace\n\n";
    out << "const AssetTable& " << function << "() {\n";
    out << "  static const AssetTable table{" << table.seed << "ULL, kPilots, kSlots, "
        << (blobs.empty() ? "{}" : "kBlobs") << ", " << keys.size() << "};\n";
    out << "  return table;\n}\n\n}  // namespace config\n";
    if (!out) {
      std::cerr << "cannot write " << temp << "\n";
      return 1;
    }
  }
  std::error_code ec;
  fs::rename(temp, output, ec);
  if (ec) {
    std::cerr << "cannot write " << output << ": " << ec.message() << "\n";
    return 1;
  }
  return 0;
}
