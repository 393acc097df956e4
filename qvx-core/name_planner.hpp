// Names for a batch of files bound for one destination: no two of the batch may meet (names
// compared by `name_key`, so that they cannot meet on a case-insensitive disk either), and none
// may land on an entry of the destination (asked through `taken`, which looks at the exact
// name, as the checks that asked the user do). A name that is not free gets the first free
// "_dupN" form (N from 2), cut to fit the batch's name limit (`fitting_duplicate_name`): the
// name planned is the name written, so the form is made to fit here, before it is tested. The
// search per name resumes where the last one for that name ended: the batch only grows and the
// destination is read as it stands, so numbers below stay taken and many files of one name cost
// linear time.
//
// One planner per batch, on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "qvx-core/name_fit.hpp"

namespace qvx {

class NamePlanner {
  public:
    using Taken = std::function<bool(const std::string& name)>;

    // `limit`: the most bytes a planned name's last component may have; the names handed to
    // `plan` are within it.
    explicit NamePlanner(Taken taken, std::size_t limit = kLongestNameBytes)
        : taken_(std::move(taken)), limit_(limit) {}

    // Reserves `name` for the batch without planning it (a file that replaces the entry there).
    void claim(const std::string& name);

    // The planned name for `base`; `own` tells whether it is `base` itself. With `replace`,
    // `base` may be a name that exists in the destination.
    std::string plan(const std::string& base, bool replace, bool& own);

  private:
    bool free(const std::string& key, const std::string& name, bool replace) const;

    Taken taken_;
    std::size_t limit_;
    std::unordered_set<std::string> batch_;  // name keys
    std::unordered_map<std::string, std::uint64_t> resume_;
};

}  // namespace qvx
