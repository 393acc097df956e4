// The name plan of a download: which name every selected device file gets in the destination
// folder, given the names already there and the user's answers to name clashes. A file answered
// "keepIncoming" is planned first and may take a name that exists in the destination (it is
// then written as "_qvx_replace_" + that name and put over the existing file as it lands); every
// other file, and a second "keepIncoming" file of the same name, takes its own name when free
// or the first free "_dupN" form of it, cut to the length of a safe name (`NamePlanner`), and
// never the name a replacing file is first written under. A planned name is written as it
// stands. Within the selection names are compared by `name_key`
// (NFC, lower case), so two files of the batch never meet on a case-insensitive card; against
// the destination the file system decides, as the check does: a name is taken there when
// something exists under that exact name (links not followed).
//
// Device names are outside input: each is first made a safe file name (`download_base_name`),
// which is never empty, never "." or "..", and holds no separator.
//
// Pure functions over copies, except `names_on_disk`, which asks a folder. Any thread.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "qvx-device/types.hpp"

namespace qvx::download {

// `sanitize_file_name` of a device file's name, or "_" when nothing usable is left of it.
std::string download_base_name(std::string_view device_name);

// The requested ids that `has_id` does not know, each once, in the order of first appearance.
std::vector<std::string> missing_catalog_ids(const std::vector<std::string>& ids,
                                             const std::function<bool(const std::string&)>& has_id);

// Whether a name is taken in the destination.
using TakenName = std::function<bool(const std::string& name)>;

// The destination's own answer: anything (a file, a folder, a dangling link) exists at the
// destination joined with the name, as the file system matches names. A name whose metadata
// cannot be read counts as free.
TakenName names_on_disk(std::string destination);

// One selected file, as the plan sees it.
struct PlanItem {
    std::string id;
    std::string name;  // as the device reports it
};

struct TargetPlan {
    std::vector<std::string> names;     // the planned name of each item, in item order
    std::set<std::string> replace_ids;  // the ids that replace an existing file of their name
};

// Plans every item (in selection order): the items whose id is in `keep_incoming` first, then
// the others; see the top of this file. `on_disk` tells the names taken in the destination.
TargetPlan plan_target_names(const std::vector<PlanItem>& items,
                             const std::set<std::string>& keep_incoming, const TakenName& on_disk);

}  // namespace qvx::download
