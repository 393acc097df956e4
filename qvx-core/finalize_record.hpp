// The record of a finalise under way: ".qvx-finalize" in the renamed folder. Finalising writes
// it (durably) before its first file operation and removes it once done, so that a run killed
// between promoting copies and deleting their originals, or with an original stepped aside, is
// finished when the folder is next opened, although the session that knew the run is gone.
//
// The record holds names only (any bytes a file name may hold, each written as its length and
// its bytes): the copied pairs, the companions to set aside, the kept HEIC originals and the
// language of the folders. A hidden name, so the scan never lists it.
//
// Functions only; called under the rename-session lock or from the folder-open command.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.hpp"
#include "qvx-core/rename_pair.hpp"

namespace qvx {

inline constexpr std::string_view kFinalizeRecordName = ".qvx-finalize";
inline constexpr std::string_view kFinalizeRecordTmpName = ".qvx-finalize.tmp";

struct FinalizeRecord {
    std::vector<RenamePair> copied_pairs;
    std::vector<std::string> junk;
    std::vector<std::string> kept_heic_originals;
    bool english = false;
    bool operator==(const FinalizeRecord&) const = default;
};

std::string encode_finalize_record(const FinalizeRecord& record);
// None for a text that is not a whole record (a torn or foreign file).
std::optional<FinalizeRecord> decode_finalize_record(std::string_view text);

// Writes the record into `folder` atomically and durably.
fs::Result<void> write_finalize_record(const std::filesystem::path& folder,
                                       const FinalizeRecord& record);
// The record left in `folder`, if any and whole.
std::optional<FinalizeRecord> read_finalize_record(const std::filesystem::path& folder);
void remove_finalize_record(const std::filesystem::path& folder);

}  // namespace qvx
