#include "app/download/download_plan.hpp"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "app/download/download_check.hpp"
#include "platform/fs.hpp"
#include "qvx-core/names.hpp"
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

TakenName names_on_disk(std::string destination) {
    return [destination = std::move(destination)](const std::string& name) {
        return fs::exists_no_follow(join_destination_text(destination, name));
    };
}

namespace {

class NamePlanner {
  public:
    explicit NamePlanner(const TakenName& on_disk) : on_disk_(on_disk) {}

    // The planned name of `base`; `own` tells whether it is `base` itself. With `replace` the
    // name may be one that exists in the destination.
    std::string plan(const std::string& base, bool replace, bool& own) {
        const std::string key = name_key(base);
        own = free(key, base, replace);
        if (own) {
            batch_.insert(key);
            return base;
        }
        // Candidates below the last one handed out for this name are taken already and stay
        // taken (the batch only grows, the destination is read as it stands), so the search
        // resumes there.
        std::uint64_t& next = resume_[base];
        for (std::uint64_t n = std::max<std::uint64_t>(next, 2);; ++n) {
            std::string candidate = duplicate_name(base, n);
            std::string candidate_key = name_key(candidate);
            if (free(candidate_key, candidate, false)) {
                next = n + 1;
                batch_.insert(std::move(candidate_key));
                return candidate;
            }
        }
    }

  private:
    bool free(const std::string& key, const std::string& name, bool replace) const {
        return !batch_.contains(key) && (replace || !on_disk_(name));
    }

    const TakenName& on_disk_;
    std::unordered_set<std::string> batch_;
    std::unordered_map<std::string, std::uint64_t> resume_;
};

}  // namespace

TargetPlan plan_target_names(const std::vector<PlanItem>& items,
                             const std::set<std::string>& keep_incoming, const TakenName& on_disk) {
    TargetPlan plan;
    plan.names.resize(items.size());
    NamePlanner planner(on_disk);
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
