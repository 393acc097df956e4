// Before a download: `qvx_download_check` tells the page what a selection of catalogue files
// needs against a destination folder (the bytes of the known sizes, the files of unknown size,
// the volume's free space and whether the selection fits) and which selected files find their
// name taken there, with the sizes and dates of both files for the clash screen. A file that an
// earlier download landed and did not live to remember, under its name or beside it still
// waiting to replace the file there, is no clash: it is reported as already downloaded.
// `qvx_download_preset` proposes the destination folder a catalogue screen opens with.
//
// The check changes nothing and creates nothing; it is a task command whose body runs on the
// worker pool and holds the catalogue lock for its whole run (file-system work included). The
// preset is a short command that reads a copy of the settings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/app.hpp"
#include "platform/host/command.hpp"
#include "qvx-device/types.hpp"

namespace qvx::download {

// One selected file whose base name is taken in the destination.
struct DownloadClash {
    std::string id;
    std::string name;  // `download_base_name` of the device name
    std::string path;  // the destination joined with `name`
};

// The clashes of the selected (id, device name) pairs in order: a pair clashes when anything
// (a file, a folder, a link wherever it points) exists at the destination joined with its base
// name, as the file system matches names.
std::vector<DownloadClash> find_download_clashes(
    const std::string& destination, const std::vector<std::pair<std::string, std::string>>& files);

// The destination and a base name joined as text ("/" between them unless the destination
// already ends in one).
std::string join_destination_text(const std::string& destination, const std::string& name);

// {id, name, existingPath, existingSize, existingModified, incomingSize, incomingModified} of a
// clash; the existing entry is read following links (a field is null when that read fails).
host::Json describe_download_duplicate(const DownloadClash& clash, const device::DeviceItem& item);

// Sets "duplicates" to the array of clashes.
void write_download_duplicates_field(host::Json& object, std::vector<host::Json> duplicates);

// The check of the selection (catalogue items in request order, repeats included) against the
// destination: {destination, exists, selectedCount, selectedBytes, unknownSizeCount, freeBytes,
// fits, duplicates, alreadyDownloaded, warnings}: a clash that holds the device file as a
// download left it (`already_downloaded`) is listed by id under "alreadyDownloaded" instead of
// as a duplicate, and `fits` leaves its bytes out (it is not copied again); `warnings` lists each
// file the destination cannot hold (`limit_warning`); `freeBytes` counts our own crash leftovers
// there, which the download removes first.
host::Json build_download_check(const std::string& destination,
                                const std::vector<const device::DeviceItem*>& selection);

// The preset answer {mode, path} for the settings given: the folder the mode names, when it
// is an existing folder (links followed), else null.
host::Json download_preset(const shell::Settings& settings);

// {ids, destination} -> the check, or "notFound" naming the ids the catalogue lacks.
void qvx_download_check(const shell::App& app, host::CommandRequest request);

// {} -> {mode, path}.
void qvx_download_preset(const shell::App& app, host::CommandRequest request);

}  // namespace qvx::download
