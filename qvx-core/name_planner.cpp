/*
 * Gives out names one by one, testing each candidate against the keys this batch already holds and
 * then the destination; each name given out is recorded, so call order decides who keeps the plain
 * name.
 */
#include "qvx-core/name_planner.hpp"

#include <algorithm>

#include "qvx-core/names.hpp"

namespace qvx {

void NamePlanner::claim(const std::string& name) {
    batch_.insert(name_key(name));
}

std::string NamePlanner::plan(const std::string& base, bool replace, bool& own) {
    const std::string key = name_key(base);
    own = free(key, base, replace);
    if (own) {
        batch_.insert(key);
        return base;
    }
    std::uint64_t& next = resume_[base];
    // A new entry starts at 0, hence the floor of 2.
    for (std::uint64_t n = std::max<std::uint64_t>(next, 2);; ++n) {
        std::string candidate = fitting_duplicate_name(base, n, limit_);
        std::string candidate_key = name_key(candidate);
        if (free(candidate_key, candidate, false)) {
            next = n + 1;
            batch_.insert(std::move(candidate_key));
            return candidate;
        }
    }
}

bool NamePlanner::free(const std::string& key, const std::string& name, bool replace) const {
    // The batch test holds even with `replace`: two files cannot replace one entry.
    return !batch_.contains(key) && (replace || !taken_(name));
}

}  // namespace qvx
