#pragma once
// A book's character cards: rows of characters, with an optional avatar picture.
#include <cstdint>
#include <string>
#include <vector>

#include "core/json_write.h"
#include "core/result.h"
#include "planning/requests.h"

namespace planning {

// The book's characters in the database's order, avatars as data: URLs where readable.
core::Result<core::ojson> get_characters(std::string book_id);
core::Result<core::ojson> create_character(CreateCharacterRequest character);
core::Status update_character(std::string id, UpdateCharacterRequest data);
core::Status delete_character(std::string id);
// Stores the picture as avatars/{id}_avatar.png and answers its data: URL (or the stored path).
core::Result<std::string> upload_avatar(std::string character_id, std::vector<uint8_t> bytes);

}  // namespace planning
