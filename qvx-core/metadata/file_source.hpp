// A file on disk as a ByteSource. The first bytes of the file can be read once into a prefix
// buffer: later reads that fall inside it are served from memory, the rest with pread, so a
// reader that follows box and segment headers costs only the bytes it asks for. Closes the
// file when destroyed. One thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "qvx-core/metadata/byte_source.hpp"

namespace qvx::metadata {

class FileSource final : public ByteSource {
  public:
    // Opens `path` for reading. nullopt when it cannot be opened or is not a regular file (a
    // pipe or device with a photo's name must not block or stream forever).
    static std::optional<FileSource> open(const std::filesystem::path& path);

    FileSource(FileSource&& other) noexcept;
    FileSource& operator=(FileSource&&) = delete;
    FileSource(const FileSource&) = delete;
    ~FileSource() override;

    // Reads up to `bytes` from the start of the file into the prefix buffer (fewer when the
    // file is shorter). False on a read error.
    bool fill_prefix(std::size_t bytes);

    std::optional<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override;
    // The length the file had when it was opened.
    std::optional<std::uint64_t> size() override { return size_; }

  private:
    FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    std::optional<std::size_t> pread_all(std::uint64_t offset, std::span<std::uint8_t> out);

    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::vector<std::uint8_t> prefix_;
};

}  // namespace qvx::metadata
