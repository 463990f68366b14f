#pragma once
// The system prompt of every chat turn: one fixed Chinese template with seven slots.
#include <cstdint>
#include <string>
#include <string_view>

namespace assistant {

std::string build_system_prompt(std::string_view book_title, std::string_view chapter_title, int64_t chapter_words,
                                std::string_view book_id);

}  // namespace assistant
