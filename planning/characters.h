#pragma once
// A book's character cards: rows of characters, with an optional avatar picture.
#include <cstdint>
#include <string>
#include <vector>

#include "core/json_write.h"
#include "core/result.h"
#include "planning/requests.h"

namespace planning {

// The book's characters in the database's order. An avatar stored as a file is answered as
// stored, with `avatar_file` (its absolute path), `avatar_size` and `avatar_thumb` (its small
// copy while fresh) for the page to read; one stored inline is answered as it is up to
// kAvatarInlineMaxBytes, else as null with its thumbnail. `thumbnails_missing` tells whether
// the background pass has thumbnails to make.
core::Result<core::ojson> get_characters(std::string book_id, bool* thumbnails_missing = nullptr);
core::Result<core::ojson> create_character(CreateCharacterRequest character);
core::Status update_character(std::string id, UpdateCharacterRequest data);
core::Status delete_character(std::string id);
// Stores the picture as avatars/{id}_avatar.png with its thumbnail and answers the stored path.
core::Result<std::string> upload_avatar(std::string character_id, std::vector<uint8_t> bytes);

}  // namespace planning
