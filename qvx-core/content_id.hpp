// What a file holds, as opposed to where it lives: its size and a short fingerprint of its bytes
// (the whole file when small, else a block at its start, in its middle and at its end). A memory
// card hands out inode numbers afresh at each mount and some of its drivers set a file's
// modification time when it is renamed, and a folder moved to another disk keeps neither; the
// bytes stay. So a file recorded under one name is recognised under another after a remount or
// a move, while a file put at that name since (a restore, an edited copy, another photo) differs
// in its size or its fingerprint. Two files with the same bytes share one identity: a caller
// that finds a recorded identity under more than one name takes neither.
//
// Functions only, thread-safe. Reads at most three blocks of a file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qvx {

struct ContentId {
    std::uint64_t size = 0;
    std::uint64_t fingerprint = 0;
    bool operator==(const ContentId&) const = default;
};

// The identity of the regular file `name` in the open folder `dir` (a link at it is not
// followed, a FIFO never blocks); none for anything else or when it cannot be read.
std::optional<ContentId> content_id_at(int dir, const std::string& name);

// The size of the regular file `name` in `dir` (not following a link); none for anything else.
// Cheaper than `content_id_at`: a size that differs already tells two files apart.
std::optional<std::uint64_t> regular_size_at(int dir, const std::string& name);

}  // namespace qvx
