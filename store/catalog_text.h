#pragma once
// catalog.json's text written straight from the record: the same bytes as the pretty JSON of
// to_ojson(catalog), without building that tree first (a long book's catalog is rewritten on
// every chapter save).
#include <string>

#include "store/records.h"

namespace store {

std::string catalog_text(const Catalog& catalog);

}  // namespace store
