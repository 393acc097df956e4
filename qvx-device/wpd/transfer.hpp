// File data, thumbnails and deletion over the session thread. A file is read in 4 MiB chunks
// that pass to the caller through a queue of at most two, so the device read of one chunk
// overlaps the sink write of the previous one; the caller waits at most the reply limit for
// each chunk. Small files may be read ahead of their turn (`wpd_read_ahead`): the device
// reads them while the caller is still busy with the file before. Thumbnails are read whole
// (up to 8 MiB); a missing or unreadable thumbnail is no buffer, not an error, unless the
// device is gone. A session opened read-only answers a deletion with `Unsupported` without
// asking the device.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qvx-device/provider.hpp"
#include "qvx-device/worker.hpp"
#include "qvx-device/wpd/device_error_map.hpp"
#include "qvx-device/wpd/session_thread.hpp"

namespace qvx::device {

inline constexpr std::size_t kReadChunk = 4'194'304;
inline constexpr std::size_t kThumbnailBuffer = 262'144;
inline constexpr std::size_t kThumbnailMax = 8'388'608;
static_assert(kReadAheadBytes <= kReadChunk, "a file read ahead travels as one chunk");

// What a read job sends: a chunk of the file (the stream's own buffer, handed over without a
// copy), the file's final result, or, from a read ahead only, word that it read no further
// (a file longer than announced: the caller reads that one itself). A job that writes the file
// into the caller's sink itself sends, instead of chunks, how many bytes it wrote so far.
struct ReadAgain {};
struct Poured {
    std::uint64_t total = 0;
};
using ChunkMessage = std::variant<pd::ByteBuffer, DeviceResult<std::uint64_t>, ReadAgain, Poured>;

// How often a job that writes into the caller's sink says how far it got: after every
// `kReadChunk` bytes, and at least this often while bytes arrive, so that a slow device that
// still sends is never taken for a stalled one.
inline constexpr std::chrono::milliseconds kPouredReportEvery{1000};

// Files being read ahead, in order, and where their messages arrive: for each file a chunk
// (none for an empty file) and its final result, or a `ReadAgain` that ends them all.
struct ReadAhead {
    std::vector<std::string> object_ids;
    std::size_t next = 0;  // the first file not yet collected
    Receiver<ChunkMessage> replies;
};

// Starts reading the files on the session thread now, in one job that never waits for the
// caller (the files' sizes must be known to fit `kReadAheadBytes`; more stops the job).
// Nothing when the worker takes no jobs. The job checks `cancel` before each file.
std::optional<ReadAhead> wpd_read_ahead(ComWorker<SessionContext>& worker,
                                        std::vector<std::string> object_ids, CancelFlag cancel);

// The file's bytes go from the device library's buffer straight into `sink`, on the session
// thread, while the caller waits: no copy of them is made on the way, and no memory is taken
// for them. The caller takes the sink back before this returns (after a write in progress has
// ended), so nothing is written into it afterwards; progress is reported on the caller's
// thread. A set cancel flag ends the read with `Cancelled` as soon as the caller sees it, also
// while the device sends nothing. A chunk that does not come within the reply limit ends the file
// with `Timeout`. With
// `on_stall`, which asks the device call to end, the read is then given the close grace to
// finish, and the session stays usable when it does; otherwise (or when it does not) the
// session is stuck. When the next file of `ahead` is this one, it is collected from there
// instead of read anew; `ahead` is left holding the files after it, and emptied when the file
// was not next, not read ahead or failed.
DeviceResult<std::uint64_t> wpd_read_file(ComWorker<SessionContext>& worker,
                                          const std::string& object_id, ByteSink& sink,
                                          CancelFlag cancel, const ProgressCallback& progress,
                                          const std::function<void()>& on_stall = {},
                                          std::optional<ReadAhead>* ahead = nullptr);

// A set cancel flag ends the thumbnail or the deletion with `Cancelled`: one not started yet
// never reaches the device, and the caller stops waiting for one in progress (see
// `ComWorker::receive_unless_cancelled`).
DeviceResult<std::optional<std::vector<std::uint8_t>>> wpd_thumbnail(
    ComWorker<SessionContext>& worker, const std::string& object_id, CancelFlag cancel = nullptr);

// A success the backend marks `s_false` is a deletion after which another object of the
// deleted one's name shows in its folder.
DeviceResult<Deletion> wpd_delete_item(ComWorker<SessionContext>& worker,
                                       const std::string& object_id, CancelFlag cancel = nullptr);

// Opens a resource of an object: the mapped error at `stage`, or `NotFound` for no stream.
DeviceResult<std::unique_ptr<pd::Stream>> open_resource_stream(pd::Resources& resources,
                                                               const std::string& object_id,
                                                               pd::ResourceKey key, WpdStage stage);

}  // namespace qvx::device
