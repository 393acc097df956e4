#include "app/shell/thumb_cache.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace qvx::shell {

namespace {

std::uint64_t length_of(const ThumbCache::Value& value) {
    return value ? value->size() : 0;
}

}  // namespace

std::optional<ThumbCache::Value> ThumbCache::get(const std::string& key) const {
    const auto it = map_.find(key);
    if (it == map_.end())
        return std::nullopt;
    return it->second;
}

std::optional<ThumbCache::Value> ThumbCache::remove(const std::string& key) {
    const auto it = map_.find(key);
    if (it == map_.end())
        return std::nullopt;
    Value old = std::move(it->second);
    map_.erase(it);
    bytes_ -= length_of(old);
    return old;
}

void ThumbCache::insert(const std::string& key, Value value) {
    if (remove(key))
        order_.erase(std::remove(order_.begin(), order_.end(), key), order_.end());
    bytes_ += length_of(value);
    map_.emplace(key, std::move(value));
    order_.push_back(key);
    while (map_.size() > kMaxEntries || bytes_ > kMaxBytes) {
        if (order_.empty())
            break;
        const std::string oldest = std::move(order_.front());
        order_.pop_front();
        remove(oldest);
    }
}

std::string local_thumbnail_key(std::uint64_t size, const std::string& full_path) {
    return fmt::format("local:{}:{}", size, full_path);
}

std::string device_thumbnail_key(std::uint64_t generation, const std::string& item_id) {
    return fmt::format("dev:{}:{}", generation, item_id);
}

}  // namespace qvx::shell
