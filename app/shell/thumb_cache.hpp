// The thumbnail cache shared by the thumbnails of files on the computer and of device items:
// answers (a data URL, or "no thumbnail") by key, at most 2,000 entries and 48 MiB of data URL
// text, the oldest inserted evicted first (a hit does not refresh an entry). A data URL in Base64
// is kept as its bytes and written out again on a hit: a full cache, which a read through a
// phone of thousands of photos makes, then holds three quarters of the text it counts. Not
// thread-safe by itself: `AppState::thumbnails` holds it behind its own mutex, taken for one
// `get` or one `insert` at a time, never across the work that makes a thumbnail.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>

namespace qvx::shell {

class ThumbCache {
  public:
    static constexpr std::size_t kMaxEntries = 2000;
    static constexpr std::uint64_t kMaxBytes = 50'331'648;  // 48 MiB

    // An answer: the data URL, or absent when there is no thumbnail.
    using Value = std::optional<std::string>;

    // A hit gives a copy of the cached answer; a miss gives nothing.
    std::optional<Value> get(const std::string& key) const;

    // Stores the answer under `key` (replacing an earlier one, which leaves the eviction order
    // and goes to its back), then evicts from the front while over either limit.
    void insert(const std::string& key, Value value);

    // Removes `key`; gives its answer, or nothing when it was absent.
    std::optional<Value> remove(const std::string& key);

    std::size_t size() const { return map_.size(); }
    std::uint64_t bytes() const { return bytes_; }

  private:
    // An answer as kept: its text, or for a data URL in Base64, its head ("data:" + MIME type
    // + ";base64,") followed by the bytes, with the head's length. `length` is the answer
    // text's length either way, what the byte limit counts.
    struct Stored {
        std::optional<std::string> kept;
        std::uint32_t head = 0;
        bool packed = false;
        std::uint64_t length = 0;
    };
    static Stored pack(Value value);
    static Value unpack(const Stored& stored);
    // Removes `key` without writing its answer out; whether it was there.
    bool drop(const std::string& key);

    std::deque<std::string> order_;
    std::unordered_map<std::string, Stored> map_;
    std::uint64_t bytes_ = 0;
};

// "local:" + size + ":" + the full path.
std::string local_thumbnail_key(std::uint64_t size, const std::string& full_path);
// "dev:" + catalogue generation + ":" + item id.
std::string device_thumbnail_key(std::uint64_t generation, const std::string& item_id);

}  // namespace qvx::shell
