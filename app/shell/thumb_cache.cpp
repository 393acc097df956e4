/*
 * Keeps thumbnails in memory within a limit on entries and one on bytes, evicting from the front
 * of the insertion order; a read does not change that order. Base64 data URLs are packed on
 * insert, as their text head followed by the decoded bytes, and rebuilt as text on each read.
 * bytes_ adds up the lengths of the texts, not of the packed forms.
 */
#include "app/shell/thumb_cache.hpp"

#include <algorithm>

#include <span>
#include <string_view>

#include <fmt/format.h>

#include "app/shell/data_url.hpp"

namespace qvx::shell {

ThumbCache::Stored ThumbCache::pack(Value value) {
    Stored stored;
    stored.length = value ? value->size() : 0;
    if (value && value->starts_with("data:")) {
        const std::string_view text = *value;
        constexpr std::string_view kMarker = ";base64,";
        const auto marker = text.find(kMarker);
        const auto comma = text.find(',');
        // The marker must end at the first comma. In "data:image/png;base64,AAAA" it starts at 14
        // and the comma is at 21, so 14 + 8 equals 21 + 1 and the head is 22 characters.
        if (marker != std::string_view::npos && marker + kMarker.size() == comma + 1) {
            const std::size_t head = comma + 1;
            std::string packed(text.substr(0, head));
            if (base64_decode_exact(text.substr(head), packed)) {
                packed.shrink_to_fit();
                stored.kept = std::move(packed);
                stored.head = static_cast<std::uint32_t>(head);
                stored.packed = true;
                return stored;
            }
        }
    }
    // A null value, other text or a payload that did not decode is kept as it came.
    stored.kept = std::move(value);
    return stored;
}

ThumbCache::Value ThumbCache::unpack(const Stored& stored) {
    if (!stored.packed)
        return stored.kept;
    const std::string& kept = *stored.kept;
    std::string text;
    text.reserve(stored.length);
    text.append(kept, 0, stored.head);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(kept.data()) + stored.head;
    text += base64_encode(std::span(bytes, kept.size() - stored.head));
    return text;
}

std::optional<ThumbCache::Value> ThumbCache::get(const std::string& key) const {
    const auto it = map_.find(key);
    if (it == map_.end())
        return std::nullopt;
    // A stored null comes back as a value holding null, which differs from the nullopt of a
    // missing key.
    return unpack(it->second);
}

std::optional<ThumbCache::Value> ThumbCache::remove(const std::string& key) {
    const auto it = map_.find(key);
    if (it == map_.end())
        return std::nullopt;
    // Rebuilt before the drop, which destroys the entry.
    Value old = unpack(it->second);
    drop(key);
    return old;
}

bool ThumbCache::drop(const std::string& key) {
    const auto it = map_.find(key);
    if (it == map_.end())
        return false;
    bytes_ -= it->second.length;
    map_.erase(it);
    return true;
}

void ThumbCache::insert(const std::string& key, Value value) {
    if (drop(key))
        order_.erase(std::remove(order_.begin(), order_.end(), key), order_.end());
    Stored stored = pack(std::move(value));
    bytes_ += stored.length;
    map_.emplace(key, std::move(stored));
    order_.push_back(key);
    // A single value longer than kMaxBytes evicts everything, itself included.
    while (map_.size() > kMaxEntries || bytes_ > kMaxBytes) {
        if (order_.empty())
            break;
        const std::string oldest = std::move(order_.front());
        order_.pop_front();
        drop(oldest);
    }
}

// With the size in the key, a file whose size has changed no longer matches its old thumbnail.
std::string local_thumbnail_key(std::uint64_t size, const std::string& full_path) {
    return fmt::format("local:{}:{}", size, full_path);
}

std::string device_thumbnail_key(std::uint64_t generation, const std::string& item_id) {
    return fmt::format("dev:{}:{}", generation, item_id);
}

}  // namespace qvx::shell
