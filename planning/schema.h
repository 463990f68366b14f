#pragma once
// The database schema created at every start-up (IF NOT EXISTS, so it changes nothing later).
#include <string>

#include "core/result.h"

namespace planning {

// The five tables joined by "; ", then the three indexes.
const std::string& schema_tables_batch();
const std::string& schema_indexes_batch();

// Creates the database folder and file and runs both batches.
core::Status create_schema();

}  // namespace planning
