#pragma once
// catalog.json's text written straight from the record: the same bytes as the pretty JSON of
// to_ojson(catalog), without building that tree first (a long book's catalog is rewritten on
// every chapter save).
#include <string>

#include "store/records.h"

namespace store {

// `exact`, when given, is set to false when a string held bytes that are not UTF-8 and was
// written with replacement characters, so the text would not read back as this catalog.
std::string catalog_text(const Catalog& catalog, bool* exact = nullptr);

}  // namespace store
