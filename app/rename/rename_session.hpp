// The folder rename workflow's state for one folder: the `RenameSession` that `qvx_folder_open`
// stores in the shared state and that every later rename command reads or changes (scan,
// review choices, plan, the stored outcome of the last apply and its flags).
//
// Besides the record's own fields the session keeps a review index over its stored scan: the
// counts of every review category, how many names of the three selectable categories are
// unchecked and how many conversion candidates the scan holds. The review commands answer
// after every tick of a checkbox, so these counts are kept up to date as names are checked and
// unchecked instead of being recounted over the whole scan; `unchecked` and `scan` are
// therefore changed only through the member functions below.
//
// A plain value: the shared state keeps the one live session behind the rename-session lock,
// and every function here is called with that lock held.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/rename/clash_snapshot.hpp"
#include "qvx-core/apply.hpp"
#include "qvx-core/name_set.hpp"
#include "qvx-core/names.hpp"
#include "qvx-core/naming.hpp"
#include "qvx-core/plan.hpp"

namespace qvx::folder_rename {

// How often a name occurs in each selectable review list of a scan.
struct ReviewMembership {
    std::uint32_t renames = 0;
    std::uint32_t junk = 0;
    std::uint32_t suffixed = 0;
};

// The counts that a review report shows, kept for the stored scan.
struct ReviewIndex {
    std::unordered_map<std::string, ReviewMembership> selectable;  // renames' old names, junk
    std::array<std::uint64_t, 7> counts{};  // by `ReviewCategory`, the review lists' lengths
    std::uint64_t unchecked_renames = 0;    // list entries whose name is unchecked
    std::uint64_t unchecked_junk = 0;
    std::uint64_t unchecked_suffixed = 0;
    std::uint64_t conversion_candidates = 0;
};

class RenameSession {
  public:
    RenameSession() = default;
    // A fresh session as `qvx_folder_open` stores it.
    RenameSession(std::string folder, NameSet already_converted, std::optional<NameSet> only_files,
                  bool skip_stamped, KindSet kinds);

    std::string folder;  // exactly as the interface sent it
    std::string prefix;
    std::vector<std::string> finalized_names;
    std::optional<RenamePlan> plan;
    std::optional<ClashSnapshot> clashes;  // found with `plan` by the prepare
    std::optional<ApplyReport> summary;
    NameSet already_converted;
    std::optional<NameSet> only_files;
    bool skip_stamped = false;
    bool finalized = false;
    bool undone = false;
    // The last rename run of the folder was stopped or cut short (its opening told it): the
    // next rename run carries out the rest of its plan from its record (run_record.hpp).
    bool finishes_cut_short = false;
    KindSet kinds = 0;

    const std::optional<ScanResult>& scan() const { return scan_; }
    const NameSet& unchecked() const { return unchecked_; }
    const ReviewIndex& review_index() const { return index_; }

    // What every new scan starts from: no scan, plan or summary, nothing unchecked, the
    // finalise and undo flags cleared.
    void reset_for_scan();

    // Stores a completed scan (replacing any) and indexes it.
    void store_scan(ScanResult scan);

    // True when `name` is the old name of a planned rename or a junk name of the stored scan.
    bool is_selectable_name(std::string_view name) const;

    // Checks (removes from `unchecked`) or unchecks (adds) one name; the counts follow.
    void set_checked(const std::string& name, bool checked);

    // `count_checked` of a selectable category; the list's length for the others.
    std::uint64_t count_checked(ReviewCategory category) const;

  private:
    void reindex();

    std::optional<ScanResult> scan_;
    NameSet unchecked_;
    ReviewIndex index_;
};

// True when the two folder texts name the same folder component by component: empty and "."
// components are ignored (so a trailing "/" or "/./" makes no difference), a leading "/" must
// agree, and "\" is an ordinary name byte on this system.
bool same_folder(std::string_view a, std::string_view b);

}  // namespace qvx::folder_rename
