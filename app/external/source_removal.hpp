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
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/external/external_session.hpp"
#include "app/external/file_transfer.hpp"
#include "app/external/set_aside.hpp"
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

// Why a source stays on the drive, or why it was not there to delete.
struct KeptSource {
    std::string reason;  // in the interface's language
    bool gone = false;   // the source was already gone: neither deleted nor kept
};

// The answer for a source that could not be looked at (`code`, errno): already gone from a
// folder still there, or a disk no longer available (its folder gone with it, or the device
// answering that it is gone), else the system's message.
KeptSource missing_source(int code, const std::filesystem::path& source, std::string_view id);

// Deletes the files of a drive folder once what the disk shows proves each photo safe at its
// copy. Whatever the mounts, names or numbers say (a union over the source, its writable layer
// as the destination, a bind mount, a card reached twice), a deletion goes in steps that each
// keep a way back as a name on the disk:
//  1. the copy is opened and held;
//  2. the photo is noted in the register (durably), then set aside under a hidden name of its
//     own folder (see set_aside.hpp), locked while held;
//  3. the copy, opened afresh at its place, must still be there with exactly the source's bytes
//     (a copy that was the source itself, seen through another path, is gone with its name);
//  4. a time of the set-aside source is moved, which must not show at the copy (a union that
//     shows the source at the copy's place shows the change too); where its file system keeps
//     no times, the copy's access time is moved and must not show at the source;
//  5. only then is the set-aside source removed; if the held copy then lost its last link or is
//     no longer at its place all the same, the photo is written back from the held copy under
//     its noted hidden name and given its name, and the answer says so.
// When a step fails, the photo gets its name, times, mode and owner back and stays. A kill at
// any instant leaves the photo under its name, its hidden name or at its copy; the register
// gives a hidden one back at the next start (`restore_registered_set_asides`).
class SourceRemover {
  public:
    SourceRemover(std::filesystem::path source, SetAsideRegister reg)
        : source_(std::move(source)), register_(std::move(reg)) {}

    // Deletes the file `id` below the source, whose copy of `bytes` bytes is the file at
    // `copy`, as described above. Before any step, a file mounted at either name, or a copy
    // shown by a marker to share the source's folder under the very same name, keeps the source
    // at once. Otherwise the file stays and the answer is the reason, in the interface's
    // language (a failed step answers the system's message).
    std::expected<void, KeptSource> remove(std::string_view id, const FilePlace& copy,
                                           std::uint64_t bytes);

    // Notes the sources of `ids` (items below the source) in one durable entry of the register,
    // before any of them is set aside: a batch of deletions then flushes its note once rather
    // than once per photo. `remove` uses that note for each of them whose file is still as it
    // was then, and notes any other alone. `end_batch` drops the entry once the batch is done.
    void note_ahead(const std::vector<std::string>& ids);
    void end_batch();

    // For crash tests: called after each step that changes the disk ("noted", "set aside",
    // "proved", "put back", "removed", "written back").
    void on_step(std::function<void(std::string_view)> hook) { on_step_ = std::move(hook); }

  private:
    struct SourceFolder {
        std::shared_ptr<const fs::OwnedFd> handle;
        int code = 0;  // errno when it could not be opened
    };
    const SourceFolder& source_folder(const std::string& relative);
    void step(std::string_view what);

    std::filesystem::path source_;
    SetAsideRegister register_;
    std::function<void(std::string_view)> on_step_;
    std::map<std::string, SetAsideNote> ahead_;  // id -> its note in the batch's entry
    std::optional<SetAsideRegister::Held> batch_;
    std::map<std::string, SourceFolder> folders_;  // folder below the source -> handle
    // (copy folder, source folder) -> whether they are two; the copy folders' handles are kept
    // so that no number is reused by another folder while the job runs.
    std::map<std::pair<const fs::OwnedFd*, std::string>, fs::ProofResult> proofs_;
    std::map<const fs::OwnedFd*, FolderHandle> kept_;
};

// The reason a source stays when its copy could not be proved another file.
std::string not_proved_text(const fs::ProofResult& proof);

// The reason a source stays when either file is a mount point of its own.
std::string mounted_file_text();

}  // namespace qvx::external
