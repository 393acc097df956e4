// A run killed at any point loses no file: a child process applies a plan and is killed (SIGKILL)
// right before its K-th file operation, for every K, on plans drawn from several seeds. After
// `recover_interrupted_renames` every file must be under its old name, its new name, or a
// "_dupN" form of its old name, apart from the files the plan deletes on purpose.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <random>
#include <regex>

#include "platform/testing/child_run.hpp"
#include "platform/testing/temp_dir.hpp"
#include "qvx-core/apply.hpp"
#include "qvx-core/recovery.hpp"
#include "qvx-core/testing/folder_fixture.hpp"

namespace qvx {
namespace {

using testing_support::FakeConverter;
using testing_support::NoStamp;
using testing_support::TempDir;
using testing_support::tree_of;
using testing_support::write_file;

struct Expectation {
    std::string old_name;
    std::vector<std::string> allowed;  // besides the old name and its "_dupN" forms
    bool may_vanish = false;           // deleted on purpose
};

struct Scenario {
    std::map<std::string, std::string> files;  // name -> content (contents are unique)
    ScanResult lists;
    ApplyOptions options;
    std::map<std::string, Expectation> by_content;
    std::string foreign_content;
};

Scenario make_scenario(unsigned seed) {
    std::mt19937 rng(seed);
    Scenario s;
    const std::vector<std::string> folders = {"", "s/", "d/e/f/"};
    const int n = 6 + static_cast<int>(rng() % 8);
    std::vector<std::string> olds, pool;
    for (int i = 0; i < n; ++i) {
        const std::string folder = folders[rng() % folders.size()];
        olds.push_back(folder + "IMG_" + std::to_string(i) + ".jpg");
        pool.push_back(olds.back());
        pool.push_back(folder + (rng() % 2 ? "2024/07/" : "") + "n_" + std::to_string(i) + ".jpg");
    }
    std::shuffle(pool.begin(), pool.end(), rng);
    for (int i = 0; i < n; ++i) {
        const std::string content = "file " + olds[i];
        s.files[olds[i]] = content;
        s.lists.renames.push_back({olds[i], pool[i]});
        s.by_content[content] = {olds[i], {pool[i]}};
    }

    // A new name held by a file outside the plan.
    s.files["foreign.jpg"] = s.foreign_content = "foreign";
    s.files["IMG_f.jpg"] = "file IMG_f.jpg";
    s.lists.renames.push_back({"IMG_f.jpg", "foreign.jpg"});
    s.by_content["file IMG_f.jpg"] = {"IMG_f.jpg", {}};

    // A companion set aside.
    s.files["live/IMG_j.MOV"] = "live";
    s.lists.junk.push_back("live/IMG_j.MOV");
    s.by_content["live"] = {"live/IMG_j.MOV", {"live/_livephoto_originals/IMG_j.MOV"}};

    // A clash answered "keepIncoming": the existing file is deleted on purpose.
    s.files["taken.jpg"] = "existing";
    s.files["incoming.jpg"] = "incoming";
    s.options.existing_to_delete = {"taken.jpg"};
    s.lists.renames.push_back({"incoming.jpg", "taken.jpg"});
    s.by_content["existing"] = {"taken.jpg", {}, true};
    s.by_content["incoming"] = {"incoming.jpg", {"taken.jpg"}};

    // Conversions: one into a fresh name, one into a name a rename of the run frees.
    s.options.delete_converted = seed % 2 == 0;
    const bool kept = !s.options.delete_converted;
    s.files["h/IMG_h.HEIC"] = "heic h";
    s.lists.renames.push_back({"h/IMG_h.HEIC", "h/20240101_120000.jpg"});
    s.by_content["heic h"] = {"h/IMG_h.HEIC", {"h/20240101_120000.heic"}, !kept};
    s.files["20240720_143015.jpg"] = "same second";
    s.lists.renames.push_back({"20240720_143015.jpg", "20240720_143015_1.jpg"});
    s.by_content["same second"] = {"20240720_143015.jpg", {"20240720_143015_1.jpg"}};
    s.files["IMG_c.HEIC"] = "heic c";
    s.lists.renames.push_back({"IMG_c.HEIC", "20240720_143015.jpg"});
    s.by_content["heic c"] = {"IMG_c.HEIC", {"20240720_143015.heic"}, !kept};
    s.options.convert = {"h/IMG_h.HEIC", "IMG_c.HEIC"};
    s.options.english = true;
    return s;
}

bool is_dup_of(const std::string& name, const std::string& old_name) {
    const auto dot = old_name.rfind('.');
    const std::string stem = old_name.substr(0, dot), ext = old_name.substr(dot);
    static const std::regex digits("[0-9]+");
    if (!name.starts_with(stem + "_dup") || !name.ends_with(ext))
        return false;
    const std::string n = name.substr(stem.size() + 4, name.size() - stem.size() - 4 - ext.size());
    return std::regex_match(n, digits);
}

// Applies the scenario's plan; with `kill_at` > 0 the process is killed right before its
// `kill_at`-th file operation. Returns the number of operations announced.
int run_apply(const std::filesystem::path& folder, const Scenario& s, int kill_at) {
    NoStamp stamp;
    FakeConverter converter;
    int count = 0;
    ApplyServices services{stamp, &converter, [&](ApplyStep, std::string_view) {
                               if (++count == kill_at)
                                   ::raise(SIGKILL);
                           }};
    apply_plan(folder, s.lists, s.options, services);
    return count;
}

void check_after_recovery(const std::filesystem::path& folder, const Scenario& s,
                          const std::string& where) {
    SCOPED_TRACE(where);
    // The run is a sub-path session: recovery is told its files, as the folder open is.
    std::vector<std::string> session_files;
    for (const auto& [name, content] : s.files)
        session_files.push_back(name);
    recover_interrupted_renames(folder, session_files);
    const auto files = tree_of(folder);
    std::map<std::string, std::vector<std::string>> located;
    for (const auto& [name, content] : files) {
        EXPECT_EQ(name.find(".tmp_rename_"), std::string::npos) << name;
        located[content].push_back(name);
    }
    for (const auto& [content, e] : s.by_content) {
        const auto it = located.find(content);
        if (it == located.end()) {
            EXPECT_TRUE(e.may_vanish) << "lost: " << e.old_name;
            continue;
        }
        ASSERT_EQ(it->second.size(), 1u) << content;
        const std::string& at = it->second.front();
        const bool ok = at == e.old_name || is_dup_of(at, e.old_name) ||
                        std::find(e.allowed.begin(), e.allowed.end(), at) != e.allowed.end() ||
                        // a kept HEIC original may take a "_dupN" of the JPEG's stem name
                        std::any_of(e.allowed.begin(), e.allowed.end(),
                                    [&](const std::string& a) { return is_dup_of(at, a); });
        EXPECT_TRUE(ok) << e.old_name << " found at " << at;
    }
    EXPECT_EQ(located[s.foreign_content], (std::vector<std::string>{"foreign.jpg"}));
    // A converted JPEG is either absent or complete.
    for (const auto& [name, content] : files) {
        if (content.starts_with("jpeg:")) {
            EXPECT_TRUE(content == "jpeg:heic h" || content == "jpeg:heic c") << name;
        }
    }
}

TEST(ApplyCrash, KilledAtEveryOperationLosesNoFile) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
        const Scenario s = make_scenario(seed);
        int total = 0;
        {
            TempDir dir;
            for (const auto& [name, content] : s.files)
                write_file(dir.path() / name, content);
            total = run_apply(dir.path(), s, 0);
            check_after_recovery(dir.path(), s, "seed " + std::to_string(seed) + " full run");
        }
        ASSERT_GT(total, 10);
        for (int kill_at = 1; kill_at <= total; ++kill_at) {
            TempDir dir;
            for (const auto& [name, content] : s.files)
                write_file(dir.path() / name, content);
            ASSERT_TRUE(testing_support::run_in_child([&](int) {
                            run_apply(dir.path(), s, kill_at);
                        }).killed())
                << "seed " << seed << " kill at " << kill_at;
            check_after_recovery(dir.path(), s,
                                 "seed " + std::to_string(seed) + " kill at " +
                                     std::to_string(kill_at) + " of " + std::to_string(total));
        }
    }
}

}  // namespace
}  // namespace qvx
