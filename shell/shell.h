#pragma once
// What the rest of the program needs of the desktop shell: events to the front end and the
// registry of managed states. The GTK shell and the headless shell both provide it.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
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

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Sends a named event with a JSON payload (compact text) to every window. Safe from any thread.
  virtual void emit(std::string_view event, const std::string& payload_json) = 0;

  StateRegistry& states() { return states_; }

 private:
  StateRegistry states_;
};

// Sends an event whose payload is one text; failures to emit are ignored by every caller.
void emit_text_event(Shell& shell, std::string_view event, std::string_view text);

}  // namespace shell
