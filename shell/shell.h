#pragma once
// What the rest of the program needs of the desktop shell: events to the front end, the
// registry of managed states, the display and the main window. The GTK shell and the headless
// shell both provide it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

namespace shell {

// Shared values registered once by the setup routine and looked up by type.
class StateRegistry {
 public:
  // Registers the value unless one of its type is already there (then the new one is dropped).
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return values_.emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  // The registered value; looking up a type never registered is a programming error.
  template <class T>
  std::shared_ptr<T> state() const {
    auto found = try_state<T>();
    if (!found) {
      std::fprintf(stderr, "state not managed for field `%s`\n", typeid(T).name());
      std::abort();
    }
    return found;
  }

  template <class T>
  std::shared_ptr<T> try_state() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  // Drops every value. A shell calls this from its own destructor, so that threads owned by
  // a state (watchers) stop while the shell they emit to is still whole.
  void clear() {
    std::unordered_map<std::type_index, std::shared_ptr<void>> old;
    {
      std::lock_guard lock(mutex_);
      old.swap(values_);
    }
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

// The primary display: its size in physical pixels and its scale factor.
struct DisplayInfo {
  uint32_t width = 0;
  uint32_t height = 0;
  double scale_factor = 1.0;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Window operations; the defaults stand for a shell without windows or display.
  virtual std::optional<DisplayInfo> primary_display() { return std::nullopt; }
  virtual bool has_window(std::string_view label) { return false; }
  // Size and position in logical units; failures are ignored by every caller.
  virtual void set_window_size(std::string_view label, double width, double height) {}
  virtual void set_window_position(std::string_view label, double x, double y) {}

  // Sends a named event with a JSON payload (compact text) to every window. Safe from any thread.
  virtual void emit(std::string_view event, const std::string& payload_json) = 0;

  StateRegistry& states() { return states_; }

 private:
  StateRegistry states_;
};

// Sends an event whose payload is one text; failures to emit are ignored by every caller.
void emit_text_event(Shell& shell, std::string_view event, std::string_view text);

}  // namespace shell
