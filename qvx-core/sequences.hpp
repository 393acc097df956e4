// Camera sequences and Live Photo pairs: the last step of a folder scan. From the dated files of
// one folder it sets aside the companions of a phone shot (the Live Photo movie, the edit
// sidecar, the unedited still when an edit exists), names every remaining file after its stamp
// and extension, numbers files that share both, and separates files that already carry their
// new name. Pure functions of their arguments; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qvx-core/rename_pair.hpp"

namespace qvx {

// One in-scope, dated file of a folder as the scan hands it on.
struct DatedFile {
    std::string name;       // the name in its folder, never holding '/'
    std::string stamp;      // "%Y%m%d_%H%M%S" of its date
    std::string extension;  // without the dot, fully lower-cased; empty when the name has none

    bool operator==(const DatedFile&) const = default;
};

// What `group_sequences` decides. Every input file ends in exactly one of the three lists.
struct SequenceOutcome {
    std::vector<RenamePair> renames;              // ordered by new name (compare_names), stably
    std::vector<std::string> junk;                // set-aside companions, compare_names order
    std::vector<std::string> already_in_pattern;  // names equal to their new name, same order
    std::uint64_t collisions = 0;  // naming groups (stamp + extension) of two or more files

    bool operator==(const SequenceOutcome&) const = default;
};

// The letter after "IMG_": none, E (an edit) or O (an original kept beside an edit).
enum class CameraVariant : std::uint8_t { plain, e, o };

// A phone camera name: IMG_ [E|O] digits, then an extension or a space-separated tail.
struct CameraName {
    CameraVariant variant = CameraVariant::plain;
    std::string digits;  // compared as text: "0042" and "42" differ

    bool operator==(const CameraName&) const = default;
};

// The camera name of `name`, or none when it is no camera name (IMG_1234.HEIC, img_e12.jpg and
// "IMG_1234 2.JPG" are; IMG_1234, IMG_1234.tar.gz and DSC_1.JPG are not).
std::optional<CameraName> parse_camera_name(std::string_view name);

// Groups the media and the other dated files of one folder into renames, set-aside companions
// and names already in the pattern. Both lists are read only; the camera rules apply to `media`
// alone. Never fails.
SequenceOutcome group_sequences(const std::vector<DatedFile>& media,
                                const std::vector<DatedFile>& others);

void to_json(nlohmann::ordered_json& j, const DatedFile& file);
void to_json(nlohmann::ordered_json& j, const SequenceOutcome& outcome);

}  // namespace qvx
