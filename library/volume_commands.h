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

// The first book (in list_books order) whose catalog holds the volume.
core::Result<std::string> find_volume_book(std::string_view volume_id);

// Removes every volume with that id, keeping the others in order.
void remove_catalog_volume(std::vector<store::CatalogVolume>& volumes, std::string_view volume_id);

core::Result<core::ojson> create_volume(CreateVolumeRequest volume);
core::Status update_volume(std::string id, UpdateVolumeRequest data, std::optional<std::string> book_id);
core::Status delete_volume(std::string id, std::optional<std::string> book_id);
core::Status reorder_volumes(std::string book_id, std::vector<std::string> ids);

}  // namespace library
