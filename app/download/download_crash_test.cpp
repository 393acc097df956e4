// A download killed at any point loses no photo and forgets little: a child process downloads
// from the mock phone with deletion on and is killed (SIGKILL) right before its K-th file
// operation, for every K. Afterwards every photo is on the phone or under a final name in the
// destination (never only inside a temporary), every landed batch whose save was reached is in
// the history, and a second run of the same download, as the page drives it, completes:
// leftovers gone, every photo in the destination exactly once under its own name (a file that
// landed but was not yet saved is recognised there, never fetched again as a "_dup" copy).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <map>
#include <set>

#include "app/download/download_start.hpp"
#include "app/download/testing/download_fixture.hpp"
#include "app/shell/history_file.hpp"
#include "app/shell/json_tree.hpp"
#include "app/shell/leftovers.hpp"
#include "platform/testing/child_run.hpp"

namespace qvx::download {
namespace {

namespace stdfs = std::filesystem;
using testing_support::DownloadFixture;
using testing_support::Json;
using testing_support::PhoneFiles;
using testing_support::read_text;

constexpr int kPhotos = 9;

PhoneFiles phone_files() {
    PhoneFiles files;
    for (int i = 0; i < kPhotos; ++i)
        files["DCIM/Camera/IMG_" + std::to_string(i) + ".jpg"] =
            "photo " + std::to_string(i) + std::string(static_cast<std::size_t>(i) * 7, '.');
    return files;
}

// Content -> relative paths of the regular files below `root`.
std::map<std::string, std::vector<std::string>> contents(const stdfs::path& root) {
    std::map<std::string, std::vector<std::string>> out;
    if (!stdfs::exists(root))
        return out;
    for (const auto& e : stdfs::recursive_directory_iterator(root))
        if (e.is_regular_file())
            out[read_text(e.path())].push_back(stdfs::relative(e.path(), root).string());
    return out;
}

// The names the catalogue does not know yet (what auto-select picks).
std::vector<std::string> new_names(DownloadFixture& f) {
    std::vector<std::string> out;
    const Json listing = f.invoke("qvx_catalog_items").value;
    for (const Json& item : listing["items"])
        if (!item["known"].get<bool>())
            out.push_back(item["name"]);
    return out;
}

// The child: downloads every new photo with deletion on. Its fixture's folder goes to the
// parent first; then one letter per file operation reached: r(ead), f(lush), n(ame), s(ave),
// d(elete). Killed before operation `kill_at` (never when 0).
[[noreturn]] void child(int out, int kill_at) {
    DownloadFixture f(phone_files());
    f.date_phone_files();  // the second run lists the same dates
    const std::string root = f.root().string() + "\n";
    (void)::write(out, root.data(), root.size());
    f.open();
    JobServices services = default_job_services(f.app());
    // One second per reading of the job's clock: batches close and the history is saved
    // every few files.
    auto ticks = std::make_shared<int>(0);
    services.steady = [ticks] {
        return std::chrono::steady_clock::time_point(std::chrono::seconds(++*ticks));
    };
    auto count = std::make_shared<int>(0);
    services.before_step = [out, kill_at, count](LoopStep step) {
        const char letter = "rfnsd"[static_cast<int>(step)];
        if (++*count == kill_at)
            ::raise(SIGKILL);
        (void)::write(out, &letter, 1);
    };
    DownloadRequest request;
    for (const std::string& name : new_names(f))
        request.ids.push_back(f.id(name));
    request.destination = f.dest().string();
    request.delete_after = true;
    if (auto started = start_download(f.app(), std::move(request), std::move(services)); !started) {
        std::fprintf(stderr, "start refused: %s\n", started.error().message.c_str());
        ::_exit(3);
    }
    f.wait_done();
    ::_exit(0);
}

struct ChildRun {
    stdfs::path root;
    std::string steps;
    int status = 0;
};

ChildRun run_child(int kill_at) {
    const auto child_run =
        qvx::testing_support::run_in_child([&](int out) { child(out, kill_at); });
    EXPECT_GE(child_run.status, 0);
    const std::string& text = child_run.text;
    ChildRun run;
    run.status = child_run.status;
    const auto line = text.find('\n');
    if (line == std::string::npos)
        return run;
    run.root = text.substr(0, line);
    run.steps = text.substr(line + 1);
    return run;
}

HistoryStore history_in(const stdfs::path& config) {
    const auto node = shell::parse_json_text(read_text(config / "history.json"));
    if (!node)
        return {};
    auto store = shell::read_history(*node);
    return store ? std::move(*store) : HistoryStore{};
}

// Files of the history (any device): "name|size" keys.
std::set<std::string> history_keys(const HistoryStore& store) {
    std::set<std::string> out;
    for (const auto& [key, device] : store.devices)
        out.insert(device.files.begin(), device.files.end());
    return out;
}

std::string key_of(const std::string& name, const std::string& content) {
    return name + "|" + std::to_string(content.size());
}

void check_after_kill(const ChildRun& run, const std::string& where) {
    SCOPED_TRACE(where);
    const PhoneFiles photos = phone_files();
    const auto on_phone = contents(run.root / "phone");
    const auto in_dest = contents(run.root / "dest");
    const std::set<std::string> known = history_keys(history_in(run.root / "config"));

    // Landed files whose history save had not completed when the child died: those named
    // after the last save that went through (a save's letter is written once it returned, or
    // the next operation's letter shows it did).
    const auto last_save = run.steps.rfind('s');
    const std::size_t unsaved = static_cast<std::size_t>(
        std::count(run.steps.begin() + (last_save == std::string::npos ? 0 : last_save),
                   run.steps.end(), 'n'));
    std::size_t forgotten = 0;
    for (const auto& [id, content] : photos) {
        const std::string name = stdfs::path(id).filename().string();
        std::size_t final_copies = 0;
        if (const auto it = in_dest.find(content); it != in_dest.end())
            for (const std::string& at : it->second)
                if (!shell::is_leftover_temporary_name(at)) {
                    EXPECT_EQ(at, name);
                    ++final_copies;
                }
        EXPECT_LE(final_copies, 1u) << name;
        EXPECT_TRUE(final_copies == 1 || on_phone.contains(content)) << "lost: " << name;
        if (final_copies == 1 && !known.contains(key_of(name, content)))
            ++forgotten;
        if (known.contains(key_of(name, content))) {
            EXPECT_EQ(final_copies, 1u) << "remembered but absent: " << name;
        }
    }
    EXPECT_LE(forgotten, unsaved) << run.steps;

    // A second run completes and fetches only what the history does not know.
    DownloadFixture again(
        [&] {
            PhoneFiles left;
            for (const auto& [id, content] : photos)
                if (stdfs::exists(run.root / "phone" / id))
                    left[id] = content;
            return left;
        }(),
        {}, {}, history_in(run.root / "config"));
    again.use_dest(run.root / "dest");  // as the killed run left it, dates included
    again.date_phone_files();
    again.open();
    // As the page does: the new files are checked, every clash answered with the default
    // "keepBoth", and the download started.
    const std::vector<std::string> names = new_names(again);
    std::set<std::string> recognised;
    if (!names.empty()) {
        Json args = again.start_args(names, true);
        const Json check = again
                               .invoke("qvx_download_check",
                                       {{"ids", args["ids"]}, {"destination", args["destination"]}})
                               .value;
        for (const Json& id : check["alreadyDownloaded"])
            for (const std::string& name : names)
                if (again.id(name) == id)
                    recognised.insert(name);
        Json answers = Json::object();
        for (const Json& d : check["duplicates"])
            answers[d["id"].get<std::string>()] = "keepBoth";
        args["resolutions"] = answers;
        const Json done = again.download(args);
        EXPECT_EQ(done["result"]["failed"], 0) << done.dump();
        EXPECT_EQ(done["result"]["imported"], names.size() - recognised.size());
        EXPECT_EQ(done["result"]["skipped"], recognised.size());
    }
    // Every landed file is remembered or recognised: none is fetched again.
    std::size_t still_forgotten = 0;
    for (const auto& [id, content] : photos) {
        const std::string name = stdfs::path(id).filename().string();
        const auto it = in_dest.find(content);
        const bool landed = it != in_dest.end() && std::ranges::count(it->second, name) == 1;
        if (landed && !known.contains(key_of(name, content)) && !recognised.contains(name))
            ++still_forgotten;
    }
    EXPECT_EQ(still_forgotten, 0u);
    const auto after = contents(again.dest());
    for (const auto& [content, at] : after)
        for (const std::string& name : at)
            EXPECT_FALSE(shell::is_leftover_temporary_name(name)) << name;
    for (const auto& [id, content] : photos) {
        const std::string name = stdfs::path(id).filename().string();
        ASSERT_TRUE(after.contains(content)) << "missing after the second run: " << name;
        EXPECT_EQ(after.at(content), std::vector<std::string>{name}) << "fetched again: " << name;
    }
}

TEST(DownloadCrash, KilledAtEveryOperationLosesNoPhoto) {
    const ChildRun full = run_child(0);
    ASSERT_TRUE(WIFEXITED(full.status) && WEXITSTATUS(full.status) == 0) << full.status;
    const std::size_t total = full.steps.size();
    ASSERT_GT(total, static_cast<std::size_t>(3 * kPhotos)) << full.steps;
    ASSERT_NE(full.steps.find('s'), std::string::npos) << full.steps;  // saved along the way
    check_after_kill(full, "full run " + full.steps);
    stdfs::remove_all(full.root);

    for (std::size_t kill_at = 1; kill_at <= total; ++kill_at) {
        const ChildRun run = run_child(static_cast<int>(kill_at));
        ASSERT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGKILL)
            << "kill at " << kill_at;
        ASSERT_FALSE(run.root.empty());
        check_after_kill(run, "kill at " + std::to_string(kill_at) + " of " +
                                  std::to_string(total) + " after " + run.steps);
        stdfs::remove_all(run.root);  // the child's own scratch folder, left by the kill
    }
}

}  // namespace
}  // namespace qvx::download
