// Copying one file from a drive into the destination so that the destination never shows a
// partial copy under the file's name: the bytes go into a new temporary file beside the target
// (".<name>.quonderavelix-<8 hex digits>.part"), read and written in 4 MiB chunks that a
// cancellation interrupts, get the source's modification time and are flushed to the disk;
// only then `publish_file` renames the temporary to its name without replacing anything and
// flushes the folder. One call per file, on the job's thread; no shared state.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "app/shell/jobs.hpp"

namespace qvx::external {

inline constexpr std::size_t kCopyChunkBytes = 4 * 1024 * 1024;

// Why a copy did not complete. `interrupted`: the cancel flag stopped it ("cancelado").
struct TransferError {
    bool interrupted = false;
    std::string text;  // the system's message, or the program's own text
};

// A complete, durable temporary copy. Deleted when dropped unless published.
class TemporaryCopy {
  public:
    TemporaryCopy(std::filesystem::path path, std::uint64_t bytes)
        : path_(std::move(path)), bytes_(bytes) {}
    TemporaryCopy(TemporaryCopy&& other) noexcept;
    TemporaryCopy& operator=(TemporaryCopy&&) = delete;
    TemporaryCopy(const TemporaryCopy&) = delete;
    ~TemporaryCopy();

    const std::filesystem::path& path() const { return path_; }
    std::uint64_t bytes() const { return bytes_; }
    // Forgets the file: it was renamed into place (or is gone).
    void release() { path_.clear(); }

  private:
    std::filesystem::path path_;
    std::uint64_t bytes_ = 0;
};

// The temporary name for `name` with the given number.
std::string temporary_copy_name(std::string_view name, std::uint32_t number);

// Copies the regular file `source` (a link is refused) into a new temporary file beside
// `target`, whose folder must exist; fails at once with "File exists" when something is at
// `target` already. `after_chunk` receives the bytes written so far after every chunk.
std::expected<TemporaryCopy, TransferError> copy_to_temporary(
    const std::filesystem::path& source, const std::filesystem::path& target,
    const shell::CancelFlag& cancel, const std::function<void(std::uint64_t)>& after_chunk);

// Whether the folder entry of a published file reached the disk too.
enum class Durability { durable, unknown };

// Renames the temporary to `target` without replacing anything, then flushes the folder.
// The temporary is left for its owner to delete on failure.
std::expected<Durability, TransferError> publish_file(TemporaryCopy& copy,
                                                      const std::filesystem::path& target);

// True when both paths reach one and the same file (links followed); false when either
// cannot be examined.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Flushes a folder so the names inside it survive a power cut; file systems that cannot
// flush a folder count as durable.
bool sync_folder(const std::filesystem::path& folder);

}  // namespace qvx::external
