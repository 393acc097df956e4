// Copying one file so that the copy appears under its name only when it is complete and on
// disk: the content goes to a temporary file beside the target (".qvx-copy-" + process id +
// "-" + counter + ".part", created exclusively), through a fixed 8 KiB buffer with interrupted
// reads and writes retried; the temporary takes the source's access and modification times, is
// fsynced, and is then renamed to the target without replacing anything, and the folder is
// fsynced. A process killed mid-copy leaves at most a hidden temporary, never a truncated file
// under the final name; a failed copy removes its temporary.
//
// Runs on the caller's thread; the only shared value is the process-wide counter of temporary
// names, so copies on several threads may run at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

#include "qvx-core/op_error.hpp"

namespace qvx::folder_rename {

inline constexpr std::size_t kCopyBufferBytes = 8192;
// Temporary names tried before a copy gives up.
inline constexpr int kCopyTemporaryTries = 16;

// ".qvx-copy-" + this process's id + "-" + n + ".part".
std::string temporary_copy_name(std::uint64_t n);

// Copies `source` (links followed) to the new file `target`. Fails with the system's error
// when the source cannot be opened or read, the temporary cannot be made or written, or the
// copy cannot be put in place (EEXIST when something appeared at `target` meanwhile, which is
// never replaced).
FileResult copy_file_complete(const std::filesystem::path& source,
                              const std::filesystem::path& target);
// The same with the temporary names counted by `names` instead of the process-wide counter.
FileResult copy_file_complete(const std::filesystem::path& source,
                              const std::filesystem::path& target,
                              std::atomic<std::uint64_t>& names);

}  // namespace qvx::folder_rename
