// What one open camera's content objects share: the handle and the per-folder caches. Used
// only on the thread that opened the device (a stream's helper thread touches the handle
// alone, whose calls are serialised).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/portable_devices/gphoto/camera_api.hpp"
#include "platform/portable_devices/portable_devices.hpp"

namespace qvx::pd::gphoto {

// One folder as last listed. A phone's folder can hold tens of thousands of files, and each is
// kept here for the life of the open device: one name each, its information beside it, and a
// name-order index of 4 bytes rather than a second copy of the name.
struct FolderCache {
    // A file's information in 24 bytes: its MIME type as a position in `mimes`.
    struct Info {
        std::uint64_t size = 0;
        std::int64_t mtime = 0;
        std::uint16_t mime = 0;
        std::uint8_t fields = 0;  // kRead, kSize, kMtime
    };
    static constexpr std::uint8_t kRead = 1, kSize = 2, kMtime = 4;

    std::vector<std::string> folders;
    std::vector<std::string> files;      // as the device lists them
    std::vector<std::uint32_t> by_name;  // positions in `files`, in name order
    std::vector<Info> info;              // by position in `files`
    std::vector<std::string> mimes;      // the MIME types met, each once

    // The position of the file named `name`, if the listing holds it.
    std::optional<std::size_t> find(std::string_view name) const;
    // Drops the file named `name`.
    void erase(std::string_view name);
    // Orders `by_name` and sizes `info` after `files` changed.
    void index_names();
    // The information of the file at `pos`, when it was read.
    std::optional<FileEntry> info_at(std::size_t pos) const;
    void set_info(std::size_t pos, const FileEntry& entry);
};

// How many files' listings libgphoto2 may hold, beside those of the largest folder it holds,
// before it is let go of them all: about 13 MB of its memory (some 400 bytes a file). The
// largest folder does not count: it is a phone's camera folder, which a download reads from
// next, and which the library would otherwise list again before the first file, whatever its
// size (it compares every name it adds with every name before it, seconds for tens of
// thousands of photos).
inline constexpr std::size_t kLibraryListingFiles = 32768;

struct CameraSession {
    std::shared_ptr<CameraHandle> handle;  // null once the device is closed
    std::optional<std::vector<StorageEntry>> storages;
    std::map<std::string, FolderCache> folders;  // by absolute camera path
    std::uint64_t listing_changes = 0;           // one more at every change to `folders`
    std::size_t library_files = 0;       // files in the library's own listings since it last let go
    std::size_t library_largest = 0;     // of them, those of the largest folder
    bool partial_reads = true;           // false once the driver refused one
    bool apple = false;                  // an iPhone or iPad (USB vendor Apple)
    bool exact_sizes = false;            // a folder presented by the directory driver: 0 is a size
    std::function<void(bool)> activity;  // see `Content::set_activity_hook`
    // Where every file's partial reads land on their way out (see `Stream::pour`): one buffer
    // for the life of the open device, so a download does not take new memory for each file.
    ByteBuffer read_buffer;
};

// The content of an open camera.
std::unique_ptr<Content> make_gphoto_content(std::shared_ptr<CameraSession> session);

}  // namespace qvx::pd::gphoto
