// What one open camera's content objects share: the handle and the per-folder caches. Used
// only on the thread that opened the device (a stream's helper thread touches the handle
// alone, whose calls are serialised).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/portable_devices/gphoto/camera_api.hpp"
#include "platform/portable_devices/portable_devices.hpp"

namespace qvx::pd::gphoto {

struct FolderCache {
    std::vector<std::string> folders;
    std::vector<std::string> files;
    std::set<std::string> file_names;
    std::map<std::string, FileEntry> info;
};

struct CameraSession {
    std::shared_ptr<CameraHandle> handle;  // null once the device is closed
    std::optional<std::vector<StorageEntry>> storages;
    std::map<std::string, FolderCache> folders;  // by absolute camera path
    bool partial_reads = true;                   // false once the driver refused one
    bool apple = false;                          // an iPhone or iPad (USB vendor Apple)
    bool exact_sizes = false;        // a folder presented by the directory driver: 0 is a size
    std::function<void()> activity;  // see `Content::set_activity_hook`
};

// The content of an open camera.
std::unique_ptr<Content> make_gphoto_content(std::shared_ptr<CameraSession> session);

}  // namespace qvx::pd::gphoto
