// What the writers of user files need to pay for durability in batches rather than per file,
// and to copy at the speed of the disk: starting a file's write-back early, waiting for its
// data, an exclusive advisory lock that marks a temporary file as in use by a live writer, a
// chunked copier that lets the kernel move the bytes where it can, and the removal of
// abandoned files by name pattern. Thin wrappers over system calls; safe from any thread on
// descriptors the caller owns.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fs.hpp"

namespace qvx::fs {

// Asks the kernel to start writing the file's dirty pages now, without waiting for them (a
// hint: a later `flush_data` then mostly finds its work done). Failures are ignored.
void start_writeback(int fd);

// Waits until the file's data, and the metadata needed to read it back, are on the disk.
Result<void> flush_data(int fd);

// Waits until everything written to the file system holding the open file `fd` is on the
// disk: one journal commit and one cache flush for any number of files. Fails when a
// write-back on that file system failed since `fd` was opened (Linux 5.8 and later report
// this), so a success covers every file written through descriptors opened before.
Result<void> flush_file_system(int fd);

// How many descriptors this process may hold open at once (its soft limit; SIZE_MAX when
// unlimited or unknown).
std::size_t open_file_limit();

// Takes an exclusive advisory lock on the open file without waiting. True when taken; false
// when another open descriptor (of any process) holds one. The lock ends with the descriptor.
Result<bool> try_lock_exclusive(int fd);

// Copies files' bytes one chunk at a time, from the current offset of `in` to the current
// offset of `out`: inside the kernel (copy_file_range) while the two file systems allow it,
// through its own buffer otherwise (the switch is made once and kept). Meant to live as long as
// a job, so that the buffer (allocated on first need, never zero-filled) serves all its files.
// One file at a time, one thread.
class ChunkCopier {
  public:
    explicit ChunkCopier(std::size_t chunk_bytes) : chunk_(chunk_bytes) {}

    // Copies up to one chunk; the bytes copied, 0 at the end of `in`. `left` is how many bytes
    // the source's size says are still to come: an in-kernel copy that finds nothing more when
    // nothing more was expected has reached the end, while one that stops short of `left` (a
    // file system that cannot tell) lets the buffer copy decide from the same offsets.
    Result<std::size_t> copy(int in, int out, std::uint64_t left);

    // True while the kernel does the copying (false once the buffer took over).
    bool in_kernel() const { return in_kernel_; }

  private:
    Result<std::size_t> copy_through_buffer(int in, int out);

    std::size_t chunk_;
    bool in_kernel_ = true;
    std::unique_ptr<char[]> buffer_;
};

// Removes from `folder` (not below it) each entry whose name `matches` accepts and that is a
// regular file when examined without following links, unless an open descriptor holds its
// advisory lock (a writer still at work). Anything else with a matching name (a link, a
// folder, a pipe) is left alone. Returns the names removed; fails only when the folder cannot
// be listed.
Result<std::vector<std::string>> remove_unlocked_files(
    const Path& folder, const std::function<bool(std::string_view)>& matches);

// The same in the open folder `dir_fd`, for a walk that reaches its folders by descriptor.
Result<std::vector<std::string>> remove_unlocked_files_at(
    int dir_fd, const std::function<bool(std::string_view)>& matches);

// The entries `remove_unlocked_files` would remove now, with their sizes, left in place.
Result<std::vector<std::pair<std::string, std::uint64_t>>> unlocked_files(
    const Path& folder, const std::function<bool(std::string_view)>& matches);

}  // namespace qvx::fs
