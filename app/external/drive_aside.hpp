// The way back of photos set aside during their deletion from a drive, kept on the drive itself.
// In each folder a deletion works in, a hidden folder ".quonderavelix-set-aside" holds the
// photos set aside, each under its own name (or, when that name is taken there, in a folder of
// 9 random digits below it), and small notes of their names and times
// ("quonderavelix-note-<16 hex digits>.json"), each written and flushed, its folder too, before
// any photo it notes is moved in. Wherever the card goes (another account, another machine, a
// state folder lost, another card mounted at the same path meanwhile), what is set aside is
// given back from the card alone; a person looking at the card finds the photos there under
// their own names. A note whose photos are all settled (given back, or gone with their deletion)
// goes; a note still being written, or held by a running deletion, is locked and left alone.
//
// Functions on open folders; thread-safe (each note is a file of its own).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/external/set_aside.hpp"
#include "platform/fd_io.hpp"

namespace qvx::shell {
class ActivityLog;
}

namespace qvx::external {

// The hidden folder of a drive's folder that holds its photos set aside.
inline constexpr std::string_view kAsideFolderName = ".quonderavelix-set-aside";

// True for the name of such a folder.
bool is_aside_folder_name(std::string_view name);

// The aside folder of the open folder `dir`, opened (made first when `make`, flushed with `dir`
// once made), never through a link; errno otherwise.
std::expected<fs::OwnedFd, int> open_aside_folder(int dir, bool make);

// A note written on the drive, locked for as long as its deletions run.
struct DriveNote {
    std::string entry;  // its file name in the aside folder
    fs::OwnedFd lock;
};

// Writes `notes` (each `held` a path inside the aside folder: the photo's own name, or a
// numbered folder and its name) as one note in the open aside folder `aside`: flushed, then
// named, then the folder flushed. Answers the note, locked, or errno.
std::expected<DriveNote, int> write_drive_note(int aside, const std::vector<SetAsideNote>& notes);

// Closes and removes the note (a FUSE driver keeps a hidden entry of a file removed while open).
void remove_drive_note(int aside, DriveNote& note);

// A fresh name for a folder below the aside folder, for a photo whose own name is taken there.
std::string aside_subfolder_name();

// Gives back every photo set aside in the aside folder of the open folder `dir` (known as
// `folder`) that no running deletion holds, from the notes on the drive (a photo without a
// readable note keeps its own name and the times it carries, told); notes whose photos are all
// settled go, and so does the aside folder once empty. Each photo given back is told to
// `activity` and `told` (see `tell_given_back`). Returns how many came back.
std::size_t restore_aside_folder(int dir, const std::filesystem::path& folder,
                                 shell::ActivityLog* activity,
                                 std::vector<std::string>* told = nullptr);

}  // namespace qvx::external
