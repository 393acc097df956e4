// Sorting by `compare_names` with each name's comparison key computed once: `compare_names` is
// the byte order of the names' NFC forms, so a stable sort on those forms gives the same order
// without normalising inside every comparison. Pure functions; safe from any thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "qvx-core/unicode.hpp"

namespace qvx {

// Sorts `items` stably in `compare_names` order of `name_of(item)`.
template <typename T, typename NameOf>
void stable_sort_by_name(std::vector<T>& items, NameOf name_of) {
    if (items.size() < 2)
        return;
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i)
        keys.emplace_back(unicode::to_nfc(name_of(items[i])), i);
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<T> sorted;
    sorted.reserve(items.size());
    for (auto& k : keys)
        sorted.push_back(std::move(items[k.second]));
    items = std::move(sorted);
}

// Sorts a list of names stably in `compare_names` order.
inline void stable_sort_names(std::vector<std::string>& names) {
    stable_sort_by_name(names, [](const std::string& n) -> const std::string& { return n; });
}

}  // namespace qvx
