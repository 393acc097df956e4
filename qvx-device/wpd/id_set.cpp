/*
 * Finds an id by hashing it into the slot table and stepping on, wrapping at the end, until the id
 * or an empty slot turns up. insert() grows the table before it probes, and ids too far into the
 * text for a 32-bit offset go to a separate set that contains() asks first.
 */
#include "qvx-device/wpd/id_set.hpp"

#include <functional>

namespace qvx::device {

namespace {

std::size_t hash_of(std::string_view id) {
    return std::hash<std::string_view>{}(id);
}

}  // namespace

std::size_t IdSet::probe(std::string_view id, std::size_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    // Ends for an absent id only because empty slots remain; the mask works because the length is
    // a power of two.
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& s = slots_[i];
        if (s.empty() || std::string_view(text_).substr(s.offset, s.length) == id)
            return i;
    }
}

bool IdSet::contains(std::string_view id) const {
    if (!overflow_.empty() && overflow_.contains(std::string(id)))
        return true;
    if (slots_.empty())
        return false;
    return !slots_[probe(id, hash_of(id))].empty();
}

bool IdSet::insert(std::string_view id) {
    // Growth must precede the probe, whose index a rebuild would make stale. With 64 slots the
    // 33rd id triggers it: 2 * 33 > 64.
    if (slots_.empty() || 2 * (count_ + 1) > slots_.size())
        grow();
    const std::size_t at = probe(id, hash_of(id));
    if (!slots_[at].empty())
        return false;
    if (text_.size() + id.size() >= kEmpty || id.size() >= kEmpty) {
        const bool added = overflow_.emplace(id).second;
        count_ += added ? 1 : 0;
        return added;
    }
    if (!overflow_.empty() && overflow_.contains(std::string(id)))
        return false;
    // The offset is the text length before the append, so the order matters. An empty id gets
    // length 0, not kEmpty, and still counts as stored.
    slots_[at] =
        Slot{static_cast<std::uint32_t>(text_.size()), static_cast<std::uint32_t>(id.size())};
    text_.append(id);
    ++count_;
    return true;
}

void IdSet::grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : 2 * old.size(), Slot{});
    for (const Slot& s : old) {
        if (s.empty())
            continue;
        const std::string_view id = std::string_view(text_).substr(s.offset, s.length);
        slots_[probe(id, hash_of(id))] = s;
    }
}

}  // namespace qvx::device
