// One planned rename: the current name and the new name of a file, both relative to the folder
// worked on and '/'-separated. JSON form {"old", "new"}. Plain value.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace qvx {

struct RenamePair {
    std::string old_name;  // JSON "old"
    std::string new_name;  // JSON "new"

    bool operator==(const RenamePair&) const = default;
};

void to_json(nlohmann::ordered_json& j, const RenamePair& pair);

}  // namespace qvx
