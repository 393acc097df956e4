// Photos set aside during their deletion from a drive, and their way back. While the deletion of
// a drive's file is proved safe, the file waits in the hidden aside folder of its own folder on
// the drive, under its own name, its name and times noted beside it on the drive before it moved
// (see drive_aside.hpp). Older versions set photos aside under a hidden name of their own folder
// and noted them in the program's state folder (`SetAsideRegister`), or kept the name and time in
// a longer hidden name (".<name>.qvxm<16 hex digits>.quonderavelix-<8 hex digits>.held", or, for
// a long name, ".qvxm<...>.quonderavelix-<8 hex digits>.held" with its name noted beside it on the
// drive as ".quonderavelix-<8 hex digits>.name"); those still come back: whole with their notes,
// and a ".qvh" name without its note as "quonderavelix-set-aside-<its 9 digits>" and the
// extension its first bytes show, told. A note of the state folder is never removed because its
// photo is not where it looked (the card may be another one at the same path). A photo comes back
// under its own name, or, when that was taken meanwhile, under a "_dupN" form cut to fit the file
// system, said so.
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

#include <nlohmann/json_fwd.hpp>

#include "platform/fd_io.hpp"

namespace qvx::shell {
class ActivityLog;
}

namespace qvx::external {

// The start of the name an older version's photo set aside without its note comes back under.
inline constexpr std::string_view kUnnotedSetAsideStem = "quonderavelix-set-aside-";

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

    // A cache of the drive folders whose aside folder a deletion used (see drive_aside.hpp), so
    // that the next start gives their photos back while the drive is plugged in: never the only
    // way back (the drive keeps its own), written without a flush. Remembers `folder` (a second
    // time is no failure).
    void remember_folder(const std::filesystem::path& folder) const;
    // The folders remembered, and the forgetting of one.
    std::vector<std::filesystem::path> folders() const;
    void forget_folder(const std::filesystem::path& folder) const;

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

// A photo given back: the name it came back under, and what differs from before in both
// languages (empty when it came back as it was): the activity log keeps Portuguese, the screen
// the interface's language.
struct GivenBack {
    std::string name;
    std::string portuguese;
    std::string english;
    const std::string& in_ui() const;
};

// Gives the file set aside as `held` its own name back in the open folder `dir`: `held` names it
// in `dir` itself, or, with `from_dir`, in that folder (the drive's aside folder, see
// drive_aside.hpp; `held` may then pass through a folder of it). Its name comes from `note`,
// else from the aside folder's own name of it, an older hidden name or the note beside it; a
// short hidden name without its note comes back as "quonderavelix-set-aside-<its digits>" and
// an extension, the loss told. When that name is taken, the first free "_dupN" form of it that
// fits in a name (the part before the extension cut as needed), with the times, mode and owner
// `note` holds (without a note, the times the file carries). A file shorter than its note says,
// which only an older version's put-back cut short leaves, comes back all the same, said to be
// incomplete. An error (errno) when it did not come back; EBUSY while a deletion holds it.
std::expected<GivenBack, int> give_back(int dir, const std::string& held, const SetAsideNote* note,
                                        int from_dir = -1);

// Tells a photo given back in `folder` to the activity log (in Portuguese), else to the
// diagnostic log, and, when given, to `told` in the interface's language (for the screen the
// user sees next).
void tell_given_back(shell::ActivityLog* activity, const std::filesystem::path& folder,
                     const GivenBack& back, std::vector<std::string>* told = nullptr);
// Tells a photo set aside as `held` in `folder` that could not be given back (`code`, errno).
void tell_not_given_back(shell::ActivityLog* activity, const std::filesystem::path& folder,
                         const std::string& held, int code);

// Names are bytes: kept in notes as hexadecimal text.
std::string hex_of_bytes(std::string_view bytes);
std::optional<std::string> bytes_of_hex(std::string_view hex);
// The fields a note of a photo set aside holds wherever it is kept (its hidden and own names in
// hexadecimal, size, times, mode and owner), from one entry of a note's "photos" list: none
// when one is missing or its own name could lead out of its folder. The caller checks the
// hidden name's form, which depends on where the note is kept.
std::optional<SetAsideNote> note_fields_of(const nlohmann::json& photo);
// Appends those fields to `photo`, in the order `note_fields_of` reads them.
void put_note_fields(nlohmann::ordered_json& photo, const SetAsideNote& note);

// Gives every source set aside in `folder` (and not held by a running deletion) its own name
// back, with what `reg` noted of it; notes of the photos given back go, and so does a note of a
// long name beside no hidden photo (unless `reg` notes that hidden name: a deletion about to
// set its photo aside). Each photo given back
// (and what differs from before) is told to `activity` when given, else to the diagnostic log.
// Returns how many came back.
std::size_t restore_set_aside_sources(const std::filesystem::path& folder,
                                      const SetAsideRegister* reg = nullptr,
                                      shell::ActivityLog* activity = nullptr,
                                      std::vector<std::string>* told = nullptr);

// Gives back every photo the register notes in a folder that can be reached now (`within`:
// only those at or below that folder); the notes of photos no longer set aside (their deletion
// finished) go. Returns how many came back.
std::size_t restore_registered_set_asides(const SetAsideRegister& reg,
                                          const std::filesystem::path& within = {},
                                          shell::ActivityLog* activity = nullptr,
                                          std::vector<std::string>* told = nullptr);

}  // namespace qvx::external
