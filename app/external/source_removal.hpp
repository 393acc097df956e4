// The deletion of a drive's files after their copy, and the refusal of a destination that
// reaches into the drive folder. A source goes only once its bytes live apart from it: in a copy
// this job wrote itself (a file it created, filled, flushed and named without replacing), with
// the drive's name still holding the very file that was read; or, for a copy found already at
// the destination, once what the disk shows proves that copy another file, with a way back kept
// as a name on the disk until then (`SourceRemover`). No mount type, layer list, path or inode
// number decides it alone, since a union of any name, a bind mount or a card reached twice can
// show the source's own file as its "copy". The refusal asks the file system whether a folder
// the copy writes into is one of the source's ("are these two places one?", see
// platform/fs_distinct.hpp), and the mount table only where it answers earlier.
//
// `SourceRemover` is a plain value used by one job's thread; the functions are thread-safe.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/external/drive_aside.hpp"
#include "app/external/external_session.hpp"
#include "app/external/file_transfer.hpp"
#include "app/external/set_aside.hpp"
#include "app/shell/errors.hpp"
#include "platform/fs_at.hpp"
#include "platform/fs_distinct.hpp"
#include "platform/fs_volume_identity.hpp"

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

// The answer for a source that could not be looked at, read or removed (`code`, errno): already
// gone from a folder still there; a disk no longer available (its folder gone with it, the
// device or its driver answering that it is gone, ENOTCONN, ECONNABORTED or EIO from a FUSE
// card pulled); else the system's message.
KeptSource missing_source(int code, const std::filesystem::path& source, std::string_view id);

// True for the errnos `missing_source` may put in other words than the system's.
bool source_failure_code(int code);

// Deletes the files of a drive folder once each photo is safe at its copy.
//
// A copy this job wrote (`remove_copied`) holds bytes of its own, but a union over the source can
// show that very copy at the source's name (its writable layer being the destination), and then
// deleting the source deletes the copy. So the source goes once the drive's name still holds the
// very file that was read (its length and modification time, and its inode number where the
// file system keeps one per file), the copy's name the file written, and a marker shows the two
// folders apart (or, in one folder, the two names two entries); then, as for any copy, it is set
// aside under a hidden name first (noted with the batch's other sources, see `note_batch`), and
// removed only while the copy still stands at its name, the file written; and the copy must
// still stand once it is gone. A source whose setting aside took its copy with it gets its name
// back and stays, told.
//
// Neither kind of copy lets a source go when the two folders lie on one disk mounted twice (a
// card image on two loop devices, served by two FUSE daemons): each mount keeps its own view, and
// what one deletes the other may still show (see platform/fs_volume_identity.hpp). Since no
// proof below tells two such views apart, a source stays too where the two disks carry one
// identity, or where either disk's identity cannot be read (and that disk is not shown to read
// no disk at all), each told with what would let it go.
//
// A copy found already at the destination (`remove`) may be the photo itself seen through
// another mount, so whatever the mounts, names or numbers say, its deletion goes in steps that
// each keep a way back as a name on the disk:
//  1. the copy is opened and held;
//  2. the photo is noted on its own drive (durably), then set aside under its own name in the
//     hidden aside folder of its folder (see drive_aside.hpp), with its own times, locked while
//     held;
//  3. the copy, opened afresh at its place, must still be there with exactly the source's bytes
//     (a copy that was the source itself, seen through another path, is gone with its name);
//  4. the access time of the set-aside source is moved, which must not show at the copy (a union
//     that shows the source at the copy's place shows the change too); where its file system
//     keeps no such time, the copy's access time is moved, must not show at the source, and is
//     given back; a photo's modification time is never touched. Where neither keeps such a time
//     (FAT on both sides), markers made in each folder must show in no other (read back through
//     both), which with the rename of step 2 not reaching the copy proves it another file;
//  5. only then is the set-aside source removed.
// When a step fails, the photo gets its name, times, mode and owner back and stays. A kill at
// any instant leaves the photo under its name, in the aside folder with its note beside it, or at
// its copy; the next look at that folder (a scan, a copy from it), by any account or machine,
// gives it back (`restore_set_aside_sources`). This proves a copy another file, not its
// data its own: the job trusts a copy found already there only on a file system that keeps each
// file's data with it (`fs::keeps_data_with_files`), and writes the others afresh.
class SourceRemover {
  public:
    // `cache`, when given, remembers the folders whose aside folder is used (see
    // `SetAsideRegister::remember_folder`).
    explicit SourceRemover(std::filesystem::path source,
                           std::optional<SetAsideRegister> cache = std::nullopt)
        : source_(std::move(source)), cache_(std::move(cache)) {}
    SourceRemover(const SourceRemover&) = delete;
    SourceRemover& operator=(const SourceRemover&) = delete;
    // Ends the batch and removes the aside folders the job made, once empty.
    ~SourceRemover() { finish(); }
    void finish();

    // Deletes the file `id` below the source, copied by this job from the file `source` into the
    // file `written`, now at `copy`. Otherwise the file stays and the answer is the reason, in
    // the interface's language (a failed step answers the system's message).
    std::expected<void, KeptSource> remove_copied(std::string_view id, const FilePlace& copy,
                                                  const FileIdentity& source,
                                                  const FileIdentity& written);

    // Deletes the file `id` below the source, whose copy of `bytes` bytes found at the
    // destination is the file at `copy`, as described above. Before any step, a file mounted at
    // either name, or a copy shown by a marker to share the source's folder under the very same
    // name, keeps the source at once. `compared`, when given, is what this run saw of the two
    // when it found their bytes equal: where inode numbers hold on both sides and neither file
    // changed since (see `unchanged_since_compared`), step 3 does not read them again.
    std::expected<void, KeptSource> remove(std::string_view id, const FilePlace& copy,
                                           std::uint64_t bytes,
                                           const ComparedFiles* compared = nullptr);

    // Notes the sources `ids` (their files as they are now) durably on the drive, one note per
    // folder, for the deletions by `remove_copied` or `remove` that follow; the notes go with
    // `end_batch`. A
    // source left out (or changed meanwhile) is noted on its own when it is set aside.
    void note_batch(const std::vector<std::string>& ids);
    // The same for sources this job has just read: each noted as its copy saw it once its bytes
    // were read, without asking the drive again (`remove_copied` still looks at its name before
    // setting it aside, and one changed since is noted on its own then).
    struct SeenSource {
        std::string id;
        struct stat seen {};
    };
    void note_batch(const std::vector<SeenSource>& sources);
    void end_batch();

    // The place of the file `id` below the source: its folder, opened once for the job as the
    // source's own path names it (links followed), and its name; errno otherwise.
    std::expected<FilePlace, int> source_place(std::string_view id);

    // For crash tests: called after each step that changes the disk ("noted", "set aside",
    // "proved", "put back", "removed").
    void on_step(std::function<void(std::string_view)> hook) { on_step_ = std::move(hook); }

  private:
    struct SourceFolder {
        std::shared_ptr<const fs::OwnedFd> handle;
        int code = 0;  // errno when it could not be opened
        // How its file system takes a rename that must not replace, learnt by the first
        // set-aside there (see `fs::NoReplaceWay`).
        fs::NoReplaceWay rename_way = fs::NoReplaceWay::untried;
        // Its aside folder, once a deletion needed it (see drive_aside.hpp).
        std::shared_ptr<const fs::OwnedFd> aside;
        int aside_code = 0;
    };
    SourceFolder& source_folder(const std::string& relative);
    // The aside folder of the source folder `relative`, made when missing; errno otherwise.
    std::expected<int, int> aside_folder(const std::string& relative);
    // Whether the folders' proof shows the file at `copy` another entry than the source `id`'s:
    // nothing when it does (or cannot tell, unless `unknown_keeps`); the reason otherwise.
    std::expected<void, KeptSource> proved_apart(std::string_view id, const FilePlace& copy,
                                                 bool unknown_keeps);
    void step(std::string_view what);
    // Nothing when the copy's folder and the source `id`'s are not one disk mounted twice; the
    // reason to keep the source otherwise. Asked once per pair of folders.
    std::expected<void, KeptSource> not_one_disk_twice(std::string_view id, const FilePlace& copy);
    fs::DiskPair disks_of(const FilePlace& copy, const std::string& folder, int source_dir);
    // Whether markers made in each of the two folders show in no other (both ways), or the
    // folder is one and lists both names, on one view of a disk or two disks known to be two;
    // asked once per pair of folders for markers.
    bool apart_both_ways(std::string_view id, const FilePlace& copy);
    // Whether the file system of `folder` keeps a file's inode number while the file lives (not
    // FUSE's, which hands numbers out per lookup); asked once per folder.
    bool numbers_hold(const FolderHandle& folder);

    std::filesystem::path source_;
    std::optional<SetAsideRegister> cache_;
    std::function<void(std::string_view)> on_step_;
    std::map<std::string, SourceFolder> folders_;  // folder below the source -> handle
    // (copy folder, source folder) -> whether they are two; the copy folders' handles are kept
    // so that no number is reused by another folder while the job runs.
    std::map<std::pair<const fs::OwnedFd*, std::string>, fs::ProofResult> proofs_;
    std::map<const fs::OwnedFd*, FolderHandle> kept_;
    std::map<const fs::OwnedFd*, bool> numbers_hold_;  // folder -> its numbers hold
    // (copy folder, source folder) -> the disks they lie on
    std::map<std::pair<const fs::OwnedFd*, std::string>, fs::DiskPair> disks_;
    // (copy folder, source folder) -> a marker made in the source's shows in the copy's
    std::map<std::pair<const fs::OwnedFd*, std::string>, fs::Proof> back_;
    // The batch's notes (one per folder, in that folder's aside folder), and what they say of
    // each source (by id).
    std::vector<std::pair<std::shared_ptr<const fs::OwnedFd>, DriveNote>> batch_;
    std::map<std::string, SetAsideNote, std::less<>> batch_notes_;
};

// The reason a source stays when its copy could not be proved another file.
std::string not_proved_text(const fs::ProofResult& proof);

// The reason a source stays when either file is a mount point of its own.
std::string mounted_file_text();

// The reason a source stays when its copy lies on the source's own disk, mounted a second time.
std::string one_disk_twice_text();

// The reason a source stays when its copy's disk carries the drive's identity (a clone of it).
std::string one_identity_text();

// The reason a source stays when the identity of either disk cannot be read.
std::string unknown_identity_text();

}  // namespace qvx::external
