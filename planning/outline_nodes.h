#pragma once
// A book's outline tree as flat rows of outline_nodes: parent_id gives the tree, sort_order the
// order among siblings. The back end never builds the tree itself.
#include <string>
#include <vector>

#include "core/json_write.h"
#include "core/result.h"
#include "planning/requests.h"

namespace planning {

// The rows of one book, ascending sort_order, as compact JSON text (a large book's list is
// written straight to text).
core::Result<std::string> get_outline_nodes(std::string book_id);
core::Result<core::ojson> create_outline_node(CreateOutlineNodeRequest node);
core::Status update_outline_node(std::string id, UpdateOutlineNodeRequest data);
core::Status delete_outline_node(std::string id);
// Renumbers the listed nodes of the book 0, 1, 2, ... in one transaction.
core::Status reorder_outline_nodes(std::string book_id, std::vector<std::string> ids);

}  // namespace planning
