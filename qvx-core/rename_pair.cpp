/*
 * Serialises a rename pair to JSON, keeping "old" ahead of "new".
 */
#include "qvx-core/rename_pair.hpp"

namespace qvx {

void to_json(nlohmann::ordered_json& j, const RenamePair& pair) {
    j = nlohmann::ordered_json::object();
    j["old"] = pair.old_name;
    j["new"] = pair.new_name;
}

}  // namespace qvx
