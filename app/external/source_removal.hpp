// The deletion of a drive's files after their copy, and the refusal of a destination that
// reaches into the drive folder. A deletion is judged by what the disk shows once the source is
// set aside and then removed, with a way back kept until then (`SourceRemover`); no mount type,
// layer list, path or inode number decides it, since a union of any name, a bind mount or a card
// reached twice can show the source's own file as its "copy". The refusal asks the file system
// whether a folder the copy writes into is one of the source's ("are these two places one?",
// see platform/fs_distinct.hpp), and the mount table only where it answers earlier.
//
// `SourceRemover` is a plain value used by one job's thread; the functions are thread-safe.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/external/external_session.hpp"
#include "app/external/file_transfer.hpp"
#include "app/shell/errors.hpp"
#include "platform/fs_distinct.hpp"

namespace qvx::external {

// True when `destination` is the folder `source` or lies below it: by its path (letter case
// aside), as the mount table shows it (bind mounts, union layers, either way round), or, where
// neither shows it, as the file system does (a marker made for a moment beside the destination
// is found in the source). Our leftovers a kill left in the source or beside the destination go
// first.
// The folders of `items` (the files listed in the source) are looked in for the marker too.
// Then every folder the copy writes into (`write_folders`, below the destination; the nearest
// one that exists stands for one not made yet) gets a marker of its own, looked for in every
// folder of the source's tree (read, never written; links in it not followed), and its
// identity compared with theirs: a bind mount below the destination, or a union whose writable
// layer lies anywhere in the source, shows there whatever the mount table says of it.
bool destination_within_source(const std::filesystem::path& destination,
                               const std::filesystem::path& source,
                               const std::vector<ExternalItem>& items = {},
                               const std::set<std::string>& write_folders = {});

// The refusal of such a destination: "destinationInsideSource", whose message says the
// destination is the source, or inside it, reached by another path when the paths alone do not
// show it.
shell::CmdError destination_within_source_error(const std::filesystem::path& destination,
                                                const std::filesystem::path& source);

// Deletes the files of a drive folder once what the disk shows proves each photo safe at its
// copy. Whatever the mounts, names or numbers say (a union over the source, its writable layer
// as the destination, a bind mount, a card reached twice), a deletion goes in steps that each
// keep a way back:
//  1. the copy is opened and held;
//  2. the source is set aside under a hidden name of its own folder
//     (".<name>.quonderavelix-<8 hex digits>.held"), locked while held;
//  3. the copy, opened afresh at its place, must still be there with exactly the source's bytes
//     (a copy that was the source itself, seen through another path, is gone with its name);
//     otherwise the source gets its name back and stays;
//  4. the set-aside source is removed; if the held copy then lost its last link or is no longer
//     at its place, the photo is written back from the held copy under its own name, and the
//     answer says so.
// A kill between 2 and 4 leaves the set-aside source, which the next job that deletes from that
// folder gives its name back (`restore_set_aside_sources`).
class SourceRemover {
  public:
    explicit SourceRemover(std::filesystem::path source) : source_(std::move(source)) {}

    // Deletes the file `id` below the source, whose copy of `bytes` bytes is the file at
    // `copy`, as described above. Before any step, a file mounted at either name, or a copy
    // shown by a marker to share the source's folder under the very same name, keeps the source
    // at once. Otherwise the file stays and the answer is the reason, in the interface's
    // language (a failed step answers the system's message).
    std::expected<void, std::string> remove(std::string_view id, const FilePlace& copy,
                                            std::uint64_t bytes);

  private:
    struct SourceFolder {
        std::shared_ptr<const fs::OwnedFd> handle;
        int code = 0;  // errno when it could not be opened
    };
    const SourceFolder& source_folder(const std::string& relative);

    std::filesystem::path source_;
    std::map<std::string, SourceFolder> folders_;  // folder below the source -> handle
    // (copy folder, source folder) -> whether they are two; the copy folders' handles are kept
    // so that no number is reused by another folder while the job runs.
    std::map<std::pair<const fs::OwnedFd*, std::string>, fs::ProofResult> proofs_;
    std::map<const fs::OwnedFd*, FolderHandle> kept_;
};

// True when `name` has the form of a source set aside during its deletion.
bool is_set_aside_name(std::string_view name);

// Gives every source set aside in `folder` (and not held by a running deletion) its own name
// back, where that name is free; a set-aside whose name did not fit gets its hidden name without
// the leading dot. Returns how many came back.
std::size_t restore_set_aside_sources(const std::filesystem::path& folder);

// The reason a source stays when its copy could not be proved another file.
std::string not_proved_text(const fs::ProofResult& proof);

// The reason a source stays when either file is a mount point of its own.
std::string mounted_file_text();

}  // namespace qvx::external
