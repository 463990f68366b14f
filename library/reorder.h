#pragma once
// Ordering shared by volumes and chapters: their sortOrder is their place in their list.
#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace library {

// Numbers the items 0, 1, 2 ... by their order in the list.
template <class T>
void number_by_order(std::vector<T>& items) {
  for (size_t i = 0; i < items.size(); ++i) items[i].sort_order = static_cast<int64_t>(i);
}

// Puts `item` at `position` of the list (at its end when past it); the index it went to.
template <class T>
size_t insert_at(std::vector<T>& items, const T& item, uint64_t position) {
  const size_t at = static_cast<size_t>(std::min<uint64_t>(position, items.size()));
  items.insert(items.begin() + static_cast<std::ptrdiff_t>(at), item);
  return at;
}

// The stable reorder: items named in `ids` come first in the order of their first occurrence
// there, the others follow in their previous order.
template <class T>
void reorder_by_ids(std::vector<T>& items, const std::vector<std::string>& ids) {
  std::unordered_map<std::string_view, size_t> position;
  for (size_t i = 0; i < ids.size(); ++i) position.emplace(ids[i], i);
  auto key = [&](const T& item) {
    auto it = position.find(item.id);
    return it == position.end() ? ids.size() : it->second;
  };
  std::stable_sort(items.begin(), items.end(), [&](const T& a, const T& b) { return key(a) < key(b); });
  number_by_order(items);
}

}  // namespace library
