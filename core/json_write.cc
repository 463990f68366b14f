#include "core/json_write.h"

namespace core {

namespace {
constexpr auto kHandler = nlohmann::json::error_handler_t::replace;
}

std::string to_compact(const json& value) { return value.dump(-1, ' ', false, kHandler); }
std::string to_compact(const ojson& value) { return value.dump(-1, ' ', false, kHandler); }
std::string to_pretty(const json& value) { return value.dump(2, ' ', false, kHandler); }
std::string to_pretty(const ojson& value) { return value.dump(2, ' ', false, kHandler); }

std::string quote(std::string_view text) { return to_compact(json(std::string(text))); }

}  // namespace core
