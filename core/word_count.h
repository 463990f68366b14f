#pragma once
// The word count of every chapter: Markdown markup that does not show is stripped, then
// every character that is not white space counts as one word.
#include <cstdint>
#include <string_view>

namespace core {

int64_t count_words(std::string_view text);

}  // namespace core
