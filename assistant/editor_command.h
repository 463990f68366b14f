#pragma once
// The model's small command language for editing the library: one line of a sub-command and
// flag/value pairs, each sub-command one request to the local API.
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/http_settings.h"
#include "core/result.h"

namespace assistant {

// Words separated by runs of Unicode white space; no quoting.
std::vector<std::string> split_command_words(std::string_view line);

// The word after the first occurrence of `flag` that has a following word.
std::optional<std::string> cli_flag_value(const std::vector<std::string>& words, std::string_view flag);

// The reply body (or the chapter of get-chapter), or the error text. `book_id` is the
// conversation's book, empty when none is bound.
core::Result<std::string> run_editor_command(std::string_view line, std::string_view book_id,
                                             const HttpClient& client, std::stop_token stop = {});

}  // namespace assistant
