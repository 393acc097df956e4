// The object ids a listing has met, each once. A phone's listing meets tens of thousands of
// ids, each some forty bytes; kept as strings in a hash set each would cost three times that in
// allocations. Here they lie one after another in one block of text, with an open-addressed
// table of (offset, length) slots over it.
//
// One thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace qvx::device {

class IdSet {
  public:
    // True when `id` was not in the set; it is then.
    bool insert(std::string_view id);
    bool contains(std::string_view id) const;
    std::size_t size() const { return count_; }

  private:
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;
    struct Slot {
        std::uint32_t offset = kEmpty;
        std::uint32_t length = kEmpty;  // both kEmpty: no id
        bool empty() const { return offset == kEmpty && length == kEmpty; }
    };

    // The slot holding `id`, or the empty slot where it would go.
    std::size_t probe(std::string_view id, std::size_t hash) const;
    void grow();

    std::string text_;         // every id, one after another
    std::vector<Slot> slots_;  // a power of two long, at most half full
    std::size_t count_ = 0;
    // Ids that do not fit 32-bit offsets (several gigabytes of ids: never in practice).
    std::unordered_set<std::string> overflow_;
};

}  // namespace qvx::device
