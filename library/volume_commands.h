#pragma once
// The volume commands: volumes live only as entries of catalog.json (and, once a chapter has
// been written into one, as a folder named by the volume id).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_write.h"
#include "core/result.h"
#include "library/requests.h"
#include "store/records.h"

namespace library {

// The refusal of a volume id that the book does not hold (the local API answers it as 404).
std::string volume_not_found(std::string_view id);

// The first book (in list_books order) whose catalog holds the volume.
core::Result<std::string> find_volume_book(std::string_view volume_id);

// Removes every volume with that id, keeping the others in order.
void remove_catalog_volume(std::vector<store::CatalogVolume>& volumes, std::string_view volume_id);

core::Result<core::ojson> create_volume(CreateVolumeRequest volume);
// create_volume with the volume put at `position` of the list (at its end when past it), every
// volume then numbered by its order; without one it is appended.
core::Result<core::ojson> create_volume_at(CreateVolumeRequest volume, std::optional<uint64_t> position);
core::Status update_volume(std::string id, UpdateVolumeRequest data, std::optional<std::string> book_id);
// Refused while the volume holds chapters: the author moves or deletes them first.
core::Status delete_volume(std::string id, std::optional<std::string> book_id);
// The volume goes and its chapters join the default volume ("未分卷", made when missing), files
// and all, their own volumeId cleared; a kill half-way is finished at the next open.
core::Status delete_volume_keeping_chapters(std::string id, std::optional<std::string> book_id);
core::Status reorder_volumes(std::string book_id, std::vector<std::string> ids);

}  // namespace library
