// The services the naming engine receives from the folder rename workflow: the renamed mark
// of a file and the HEIC-to-JPG converter. The engine only calls them; their implementations
// live above it. Implementations must be safe to call from the job thread that runs the engine,
// and a converter whose `limits` allow several at once from that many threads at once.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "platform/fs_at.hpp"
#include "qvx-core/conversion_pool.hpp"

namespace qvx {

// Reads, writes and removes the mark that says "this file was renamed by us". Every failure is
// silent: a file system without extended attributes simply has no marks.
class RenameStamp {
  public:
    virtual ~RenameStamp() = default;
    // Marks a regular file, keeping its access and modification times. Failures are ignored.
    virtual void write_renamed_stamp(const std::filesystem::path& path) const = 0;
    // True when the file carries the mark; false on any failure.
    virtual bool has_renamed_stamp(const std::filesystem::path& path) const = 0;
    // Removes the mark when present, keeping the file's times. Failures are ignored.
    virtual void remove_renamed_stamp(const std::filesystem::path& path) const = 0;
    // The same for the file `name` of the open folder `dir`, of a run, about to be renamed by
    // name (an undo gives back thousands): the service need not look at what the entry is first.
    virtual void remove_renamed_stamp_of_run_file(int dir, const std::string& name) const {
        remove_renamed_stamp(fs::path_through(dir) / name);
    }
};

// Converts one HEIC file to a JPEG. On success a complete JPEG exists at `target` and `source`
// is untouched; on failure nothing is left at `target` and the text is shown to the user as is.
class HeicConverter {
  public:
    virtual ~HeicConverter() = default;
    virtual std::expected<void, std::string> convert(const std::filesystem::path& source,
                                                     const std::filesystem::path& target) const = 0;
    // The same, with the JPEG carrying the renamed mark when it appears at `target`. A converter
    // that writes beside the target marks its temporary before the rename into place, so that a
    // crash never leaves an unmarked JPEG (which the next run would take for a photo of its own);
    // this default marks it afterwards.
    virtual std::expected<void, std::string> convert_marked(const std::filesystem::path& source,
                                                            const std::filesystem::path& target,
                                                            const RenameStamp& stamp) const {
        auto made = convert(source, target);
        if (made)
            stamp.write_renamed_stamp(target);
        return made;
    }
    // How many conversions may run at once (each `convert` then runs on a thread of its own)
    // and the memory they may take; one at a time unless the converter says otherwise.
    virtual ConversionLimits limits() const { return {}; }
    // What converting `source` holds in memory at its height, as well as can be told cheaply.
    virtual std::uint64_t memory_needed(const std::filesystem::path& /*source*/) const { return 0; }
};

}  // namespace qvx
