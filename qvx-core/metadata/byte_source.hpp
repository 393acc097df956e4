// Random-access byte sources for the metadata reader: a file on disk (see file_source.hpp) or a
// block of bytes already in memory, plus the big- and little-endian loads the formats need.
// This header and the reader's byte-level core stay free of <expected> so that the fuzz target
// builds with clang 14 against GCC 12's library. A source is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace qvx::metadata {

class ByteSource {
  public:
    virtual ~ByteSource() = default;

    // Copies the bytes at `offset` into `out`. Returns how many arrived: out.size(), or fewer
    // only where the source ends. nullopt on a read error.
    virtual std::optional<std::size_t> read_at(std::uint64_t offset,
                                               std::span<std::uint8_t> out) = 0;

    // The source's length in bytes; nullopt when it cannot be found.
    virtual std::optional<std::uint64_t> size() = 0;

    // How many bytes a small read may bring in from where it starts, so that the reads that
    // follow nearby are served from memory. Sources in memory have nothing to gain and ignore it.
    virtual std::size_t read_ahead() const { return 0; }
    virtual void set_read_ahead(std::size_t) {}
};

// Sets a source's read-ahead for one scope and restores it after.
class ReadAheadScope {
  public:
    ReadAheadScope(ByteSource& src, std::size_t bytes) : src_(src), saved_(src.read_ahead()) {
        src_.set_read_ahead(bytes);
    }
    ~ReadAheadScope() { src_.set_read_ahead(saved_); }
    ReadAheadScope(const ReadAheadScope&) = delete;
    ReadAheadScope& operator=(const ReadAheadScope&) = delete;

  private:
    ByteSource& src_;
    std::size_t saved_;
};

// A view of bytes owned by the caller, who keeps them alive while the source is used.
class MemorySource final : public ByteSource {
  public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::optional<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override;
    std::optional<std::uint64_t> size() override { return bytes_.size(); }

  private:
    std::span<const std::uint8_t> bytes_;
};

enum class ReadStatus { ok, short_read, error };

// Reads exactly out.size() bytes at `offset`: ok, short_read (the source ends first) or error.
ReadStatus read_exact(ByteSource& src, std::uint64_t offset, std::span<std::uint8_t> out);

inline std::uint16_t load_be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline std::uint32_t load_be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}
inline std::uint64_t load_be64(const std::uint8_t* p) {
    return (std::uint64_t{load_be32(p)} << 32) | load_be32(p + 4);
}
inline std::uint16_t load_le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t load_le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

// A four-character code as a big-endian number ("moov" -> 0x6D6F6F76).
constexpr std::uint32_t fourcc(const char (&s)[5]) {
    return (std::uint32_t(static_cast<std::uint8_t>(s[0])) << 24) |
           (std::uint32_t(static_cast<std::uint8_t>(s[1])) << 16) |
           (std::uint32_t(static_cast<std::uint8_t>(s[2])) << 8) |
           std::uint32_t(static_cast<std::uint8_t>(s[3]));
}

}  // namespace qvx::metadata
