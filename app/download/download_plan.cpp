#include "app/download/download_plan.hpp"

#include <unordered_map>
#include <unordered_set>

#include "qvx-core/names.hpp"
#include "qvx-core/op_error.hpp"
#include "qvx-core/plan.hpp"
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
    for (const std::string& id : ids)
        if (!has_id(id) && seen.insert(id).second)
            missing.push_back(id);
    return missing;
}

std::vector<std::string> existing_entry_names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    FolderListing listing(folder);
    while (auto name = next_entry_name(listing))
        names.push_back(std::move(*name));
    return names;
}

namespace {

class NamePlanner {
  public:
    explicit NamePlanner(const std::vector<std::string>& existing) {
        for (const std::string& name : existing)
            existing_.insert(name_key(name));
    }

    // The planned name of `base`; `own` tells whether it is `base` itself. With `replace` the
    // name may be one that exists in the destination.
    std::string plan(const std::string& base, bool replace, bool& own) {
        const std::string key = name_key(base);
        own = free(key, replace);
        if (own) {
            batch_.insert(key);
            return base;
        }
        // Candidates below the last one handed out for this name are taken already and stay
        // taken (both sets only grow), so the search resumes there.
        std::uint64_t& next = resume_[key];
        for (std::uint64_t n = std::max<std::uint64_t>(next, 2);; ++n) {
            std::string candidate = duplicate_name(base, n);
            const std::string candidate_key = name_key(candidate);
            if (free(candidate_key, false)) {
                next = n + 1;
                batch_.insert(candidate_key);
                return candidate;
            }
        }
    }

  private:
    bool free(const std::string& key, bool replace) const {
        return !batch_.contains(key) && (replace || !existing_.contains(key));
    }

    std::unordered_set<std::string> existing_;
    std::unordered_set<std::string> batch_;
    std::unordered_map<std::string, std::uint64_t> resume_;
};

}  // namespace

TargetPlan plan_target_names(const std::vector<PlanItem>& items,
                             const std::set<std::string>& keep_incoming,
                             const std::vector<std::string>& existing) {
    TargetPlan plan;
    plan.names.resize(items.size());
    NamePlanner planner(existing);
    for (int pass = 0; pass < 2; ++pass) {
        const bool replace = pass == 0;
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (keep_incoming.contains(items[i].id) != replace)
                continue;
            bool own = false;
            plan.names[i] = planner.plan(download_base_name(items[i].name), replace, own);
            if (replace && own)
                plan.replace_ids.insert(items[i].id);
        }
    }
    return plan;
}

}  // namespace qvx::download
