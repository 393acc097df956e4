// A file on disk as a ByteSource. The first bytes of the file can be read once into a prefix
// buffer, and a small read that misses it brings in a read-ahead window from where it starts:
// the next reads nearby (the fields of one EXIF block, the headers of neighbouring boxes) are
// served from memory, so a reader that hops between a few places of a file costs one pread
// per place rather than one per field. The kernel's own read-ahead is turned off for the file
// (the reader never streams), so a cold read brings in only the pages asked for. Counts its
// preads and bytes for benchmarks. Closes the file when destroyed. One thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "platform/fd_io.hpp"
#include "qvx-core/metadata/byte_source.hpp"

namespace qvx::metadata {

// What a FileSource asked of the file system.
struct ReadStats {
    std::uint64_t preads = 0;
    std::uint64_t bytes = 0;
    std::uint64_t last_offset = 0;  // where the last pread started
};

class FileSource final : public ByteSource {
  public:
    // The read-ahead a newly opened source starts with: large enough for a camera's EXIF IFDs
    // and the box headers near a movie header, small next to any photo or video.
    static constexpr std::size_t kDefaultReadAhead = 16 * 1024;

    // Opens `path` for reading. nullopt when it cannot be opened or is not a regular file (a
    // pipe or device with a photo's name must not block or stream forever).
    static std::optional<FileSource> open(const std::filesystem::path& path);

    FileSource(FileSource&& other) noexcept = default;
    FileSource& operator=(FileSource&&) = delete;
    FileSource(const FileSource&) = delete;

    // Reads up to `bytes` from the start of the file into the prefix buffer (fewer when the
    // file is shorter). False on a read error.
    bool fill_prefix(std::size_t bytes);

    std::optional<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override;
    // The length the file had when it was opened.
    std::optional<std::uint64_t> size() override { return size_; }
    std::size_t read_ahead() const override { return read_ahead_; }
    void set_read_ahead(std::size_t bytes) override { read_ahead_ = bytes; }

    const ReadStats& stats() const { return stats_; }

  private:
    FileSource(fs::OwnedFd fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}
    std::optional<std::size_t> pread_all(std::uint64_t offset, std::span<std::uint8_t> out);
    // Copies what the prefix or the window hold of [offset, offset + out.size()) when they
    // hold all of it, or all that the file has there.
    std::optional<std::size_t> from_memory(std::uint64_t offset, std::span<std::uint8_t> out) const;

    fs::OwnedFd fd_;
    std::uint64_t size_ = 0;
    std::size_t read_ahead_ = kDefaultReadAhead;
    std::vector<std::uint8_t> prefix_;
    std::uint64_t window_offset_ = 0;
    std::vector<std::uint8_t> window_;
    ReadStats stats_;
};

}  // namespace qvx::metadata
