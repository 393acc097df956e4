/*
 * Turns device file names into destination names without writing anything. `plan_target_names`
 * cleans each name with `download_base_name` and feeds it to one `NamePlanner`, which asks the
 * `TakenName` callback about the destination. The planner remembers what it has given out, so the
 * order of calls decides who gets a contested name.
 */
#include "app/download/download_plan.hpp"

#include <unordered_set>

#include "app/download/download_check.hpp"
#include "platform/fs.hpp"
#include "qvx-core/name_planner.hpp"
#include "qvx-core/sanitize.hpp"

namespace qvx::download {

std::string download_base_name(std::string_view device_name) {
    auto safe = sanitize_file_name(device_name);
    return safe ? std::move(*safe) : std::string("_");
}

std::vector<std::string> missing_catalog_ids(
    const std::vector<std::string>& ids, const std::function<bool(const std::string&)>& has_id) {
    std::vector<std::string> missing;
    std::unordered_set<std::string> seen;
    // `insert` succeeds once per id: x, k, y, x with k known gives x, y.
    for (const std::string& id : ids)
        if (!has_id(id) && seen.insert(id).second)
            missing.push_back(id);
    return missing;
}

TakenName names_on_disk(std::string destination) {
    return [destination = std::move(destination)](const std::string& name) {
        return fs::exists_no_follow(join_destination_text(destination, name));
    };
}

TargetPlan plan_target_names(const std::vector<PlanItem>& items,
                             const std::set<std::string>& keep_incoming, const TakenName& on_disk) {
    TargetPlan plan;
    plan.names.resize(items.size());
    // Names from a device are safe names: their "_dupN" forms are cut to the same limit.
    NamePlanner planner(on_disk, kMaxSafeNameBytes);
    // The passes visit items out of order but write to slot `i`, so `names`, sized beforehand,
    // keeps item order.
    for (int pass = 0; pass < 2; ++pass) {
        const bool replace = pass == 0;
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (keep_incoming.contains(items[i].id) != replace)
                continue;
            // Stays false for a second "keepIncoming" file of one name, which gets a "_dupN" name
            // and must not count as replacing.
            bool own = false;
            plan.names[i] = planner.plan(download_base_name(items[i].name), replace, own);
            if (replace && own) {
                plan.replace_ids.insert(items[i].id);
                // Its temporary is its own: no other file of the batch is planned under it.
                planner.claim(replacement_temporary_name(plan.names[i]));
            }
        }
    }
    return plan;
}

}  // namespace qvx::download
