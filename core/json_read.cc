#include "core/json_read.h"

#include <exception>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

namespace core {

namespace {

// A SAX handler that builds the document like the library's own DOM builder, but never opens
// a container deeper than the limit: it either skips it (and records where) or stops reading.
// The library's parser is iterative, so neither costs stack however deep the text nests.
class BoundedBuilder {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  enum class TooDeep { Cut, Refuse };

  BoundedBuilder(int max_depth, TooDeep too_deep) : max_depth_(max_depth), too_deep_(too_deep) {}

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
    if (skipping_ == 0) levels_.back().key = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const std::exception& e) {
    error_ = e.what();
    return false;
  }

  bool refused() const { return refused_; }
  const std::string& error() const { return error_; }
  CappedJson take() { return CappedJson{std::move(root_), std::move(cut_)}; }

 private:
  struct Level {
    json* node;
    std::string key;
  };

  int max_depth_;
  TooDeep too_deep_;
  json root_;
  std::vector<Level> levels_;
  std::vector<std::vector<std::string>> cut_;
  size_t skipping_ = 0;  // depth inside a skipped container
  bool refused_ = false;
  std::string error_;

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
      if (too_deep_ == TooDeep::Refuse) {
        refused_ = true;
        return false;
      }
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

// Where the first container deeper than `max_depth` opens, counted as the strict reader counts
// (line from 1, column of the last byte before the bracket). The text before it is known to
// be well-formed, so brackets inside strings are the only ones to step over.
std::string too_deep_error(std::string_view text, int max_depth) {
  size_t line = 1, column = 0;
  int depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (!in_string && (c == '[' || c == '{') && ++depth > max_depth) break;
    if (c == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return fmt::format("{} at line {} column {}", kNestingError, line, column);
}

template <class Out>
Result<Out> read(std::string_view text, int max_depth, BoundedBuilder::TooDeep too_deep) {
  BoundedBuilder builder(max_depth, too_deep);
  try {
    if (!json::sax_parse(text.begin(), text.end(), &builder)) {
      if (builder.refused()) return fail(too_deep_error(text, max_depth));
      return fail(builder.error().empty() ? std::string("invalid JSON") : builder.error());
    }
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  if constexpr (std::is_same_v<Out, json>) {
    return std::move(builder.take().value);
  } else {
    return builder.take();
  }
}

}  // namespace

Result<json> parse_json(std::string_view text, int max_depth) {
  return read<json>(text, max_depth, BoundedBuilder::TooDeep::Refuse);
}

Result<CappedJson> parse_json_capped(std::string_view text, int max_depth) {
  return read<CappedJson>(text, max_depth, BoundedBuilder::TooDeep::Cut);
}

}  // namespace core
