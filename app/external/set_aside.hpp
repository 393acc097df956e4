// Photos set aside during their deletion from a drive, and their way back. While the deletion of
// a drive's file is proved safe, the file waits under a short hidden name of its own folder
// (".qvh" and 9 random digits of base 32: 13 characters, one long-name entry in a FAT folder),
// which keeps nothing of the photo. Before any such rename the program notes the photo durably
// in its own state folder (`SetAsideRegister`; a batch of a folder's photos in one note, flushed
// once): the folder, the hidden name, the whole original name, its size, times, mode and owner.
// A kill, a crash or a logout at any moment thus leaves a name on the disk and a note of what it
// was; the next start, a scan of that folder and the drive coming back give every photo still
// set aside its name and times back (`restore_set_aside_sources`,
// `restore_registered_set_asides`). A photo whose note is lost or damaged is never left hidden:
// it comes back as "quonderavelix-set-aside-<its 9 digits>" and the extension its first bytes
// show, told. Older versions gave longer hidden names that keep the name and time in them
// (".<name>.qvxm<16 hex digits>.quonderavelix-<8 hex digits>.held", or, for a long name,
// ".qvxm<...>.quonderavelix-<8 hex digits>.held" with its name noted beside it on the drive as
// ".quonderavelix-<8 hex digits>.name"); those still come back whole, notes or none. A photo comes
// back under its own name, or, when that was taken meanwhile, under a "_dupN" form cut to fit
// the file system, said so; no note of a name stays on the drive once its photo is back.
//
// Functions and a plain value; thread-safe (each note is a file of its own).
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fd_io.hpp"

namespace qvx::shell {
class ActivityLog;
}

namespace qvx::external {

// One photo set aside, as noted before its hidden name was given.
struct SetAsideNote {
    std::string folder;  // the folder holding it, as the job named it
    std::string held;    // its hidden name
    std::string name;    // its own name
    std::uint64_t size = 0;
    std::int64_t accessed_ns = 0;
    std::int64_t modified_ns = 0;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string entry;  // the note's own file name in the register (filled when read or made)
};

// A time of a note (nanoseconds since the epoch, maybe before it) as the system calls take it.
timespec timespec_of_ns(std::int64_t ns);

// The durable list of photos set aside, a folder of notes ("set-aside" in the state folder).
class SetAsideRegister {
  public:
    // The register of the application whose state folder holds `log_dir` (its "logs").
    static SetAsideRegister beside_logs(const std::filesystem::path& log_dir);
    explicit SetAsideRegister(std::filesystem::path folder) : folder_(std::move(folder)) {}

    // A note written, locked for as long as its deletion runs so that no restoration takes it
    // for a leftover.
    struct Held {
        std::string entry;
        fs::OwnedFd lock;
    };
    // Writes `notes` durably as one entry (flushed, its folder too); answers the entry, or
    // errno. One entry may note a whole batch of deletions, flushed once.
    std::expected<Held, int> add(const std::vector<SetAsideNote>& notes) const;
    // Removes the note `entry` (a missing one is no failure).
    void remove(const std::string& entry) const;
    // Removes the notes a killed program left half written, never one still being written.
    void sweep_unfinished() const;
    // Every readable note; damaged ones are passed over.
    std::vector<SetAsideNote> notes() const;

    const std::filesystem::path& folder() const { return folder_; }

  private:
    std::filesystem::path folder_;
};

// A fresh short hidden name, drawn at random; it keeps nothing of the photo, whose note must be
// written before the photo takes it.
std::string set_aside_name();

// True when the hidden name `held` is an older version's that keeps no trace of the photo's name:
// the name was then noted beside it on the drive. False for a short name (its name is in its
// note alone).
bool set_aside_name_drops(std::string_view held);

// The modification time an older version's hidden name keeps; nothing for others.
std::optional<std::int64_t> set_aside_time(std::string_view held);

// The name of the note of a dropped name beside the older hidden name `held`; empty for others.
std::string name_note_name(std::string_view held);

// True when `name` has the form of a source set aside during its deletion, by this version or an
// older one.
bool is_set_aside_name(std::string_view name);

// Gives the file set aside as `held` in the open folder `dir` its own name back (from `note`,
// else from an older hidden name or the note beside it; a short hidden name without its note
// comes back as "quonderavelix-set-aside-<its digits>" and an extension, the loss told), or,
// when that name is taken, the first free
// "_dupN" form of it that fits in a name (the part before the extension cut as needed), with the
// times, mode and owner `note` holds (without a note, the times the file carries). Empty when it
// came back as it was; otherwise what differs, in the interface's language (a file shorter than
// its note says, which only an older version's put-back cut short leaves, comes back all the
// same, said to be incomplete); an error (errno) when it did not come back.
std::expected<std::string, int> give_back(int dir, const std::string& held,
                                          const SetAsideNote* note);

// Gives every source set aside in `folder` (and not held by a running deletion) its own name
// back, with what `reg` noted of it; notes of the photos given back go, and so does a note of a
// long name beside no hidden photo (unless `reg` notes that hidden name: a deletion about to
// set its photo aside). Each photo given back
// (and what differs from before) is told to `activity` when given, else to the diagnostic log.
// Returns how many came back.
std::size_t restore_set_aside_sources(const std::filesystem::path& folder,
                                      const SetAsideRegister* reg = nullptr,
                                      shell::ActivityLog* activity = nullptr);

// Gives back every photo the register notes in a folder that can be reached now (`within`:
// only those at or below that folder); the notes of photos no longer set aside (their deletion
// finished) go. Returns how many came back.
std::size_t restore_registered_set_asides(const SetAsideRegister& reg,
                                          const std::filesystem::path& within = {},
                                          shell::ActivityLog* activity = nullptr);

}  // namespace qvx::external
