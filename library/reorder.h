#pragma once
// The stable reorder shared by volumes and chapters: items named in `ids` come first in the
// order of their first occurrence there, the others follow in their previous order.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

namespace library {

template <class T>
void reorder_by_ids(std::vector<T>& items, const std::vector<std::string>& ids) {
  std::unordered_map<std::string_view, size_t> position;
  for (size_t i = 0; i < ids.size(); ++i) position.emplace(ids[i], i);
  auto key = [&](const T& item) {
    auto it = position.find(item.id);
    return it == position.end() ? ids.size() : it->second;
  };
  std::stable_sort(items.begin(), items.end(), [&](const T& a, const T& b) { return key(a) < key(b); });
  for (size_t i = 0; i < items.size(); ++i) items[i].sort_order = static_cast<int64_t>(i);
}

}  // namespace library
