#include "core/call_json.h"

#include <exception>

namespace core {

namespace {

// A SAX handler that builds the document like the library's own DOM builder, but skips (and
// records) every container opened deeper than the limit. The library's parser is iterative,
// so skipping costs no stack however deep the text nests.
class CappedBuilder {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  explicit CappedBuilder(int max_depth) : max_depth_(max_depth) {}

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(number_integer_t v) { return put(v); }
  bool number_unsigned(number_unsigned_t v) { return put(v); }
  bool number_float(number_float_t v, const string_t&) { return put(v); }
  bool string(string_t& v) { return put(std::move(v)); }
  bool binary(binary_t& v) { return put(json::binary(std::move(v))); }
  bool start_object(std::size_t) { return open(json::object()); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(string_t& k) {
    if (skipping_ == 0) levels_.back().key = k;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const std::exception&) { return false; }

  CappedJson take() { return CappedJson{std::move(root_), std::move(cut_)}; }

 private:
  struct Level {
    json* node;
    std::string key;
  };

  int max_depth_;
  json root_;
  std::vector<Level> levels_;
  std::vector<std::vector<std::string>> cut_;
  size_t skipping_ = 0;  // depth inside a skipped container

  json* place(json value) {
    if (levels_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Level& top = levels_.back();
    if (top.node->is_array()) {
      top.node->push_back(std::move(value));
      return &top.node->back();
    }
    json& slot = (*top.node)[top.key];
    slot = std::move(value);
    return &slot;
  }

  bool put(json value) {
    if (skipping_ == 0) place(std::move(value));
    return true;
  }

  bool open(json empty) {
    if (skipping_ > 0) {
      ++skipping_;
      return true;
    }
    if (static_cast<int>(levels_.size()) + 1 > max_depth_) {
      if (cut_.size() < 32) {
        std::vector<std::string> path;
        for (const Level& level : levels_)
          path.push_back(level.node->is_array() ? std::to_string(level.node->size()) : level.key);
        cut_.push_back(std::move(path));
      }
      place(nullptr);
      skipping_ = 1;
      return true;
    }
    levels_.push_back(Level{place(std::move(empty)), {}});
    return true;
  }

  bool close() {
    if (skipping_ > 0) {
      --skipping_;
      return true;
    }
    levels_.pop_back();
    return true;
  }
};

}  // namespace

Result<CappedJson> parse_json_capped(std::string_view text, int max_depth) {
  CappedBuilder builder(max_depth);
  try {
    if (!json::sax_parse(text.begin(), text.end(), &builder)) return fail("invalid JSON");
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  return builder.take();
}

std::vector<std::string> too_deep_args(const CappedJson& call) {
  std::vector<std::string> keys;
  for (const auto& path : call.cut) {
    if (path.size() >= 2 && path[0] == "args") keys.push_back(path[1]);
  }
  return keys;
}

}  // namespace core
