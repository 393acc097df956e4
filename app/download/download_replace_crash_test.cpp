// A download that replaces the files it meets ("keepIncoming") with deletion on, killed at any
// point, never leaves a photo only under its "_qvx_replace_" name with its phone copy gone: a
// child process downloads new versions of photos the destination already holds and is killed
// (SIGKILL) right before its K-th file operation, for every K. Afterwards each photo's new
// version is under its own name or still on the phone, and the name holds the old or the new
// version, never nothing. A second download, as the page drives it, completes: every name holds
// the new version, nothing else is left.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <set>

#include "app/download/download_start.hpp"
#include "app/download/testing/download_fixture.hpp"
#include "app/shell/history_file.hpp"
#include "app/shell/json_tree.hpp"
#include "platform/testing/child_run.hpp"
#include "qvx-core/duplicates.hpp"

namespace qvx::download {
namespace {

namespace stdfs = std::filesystem;
using testing_support::DownloadFixture;
using testing_support::Json;
using testing_support::PhoneFiles;
using testing_support::read_text;

constexpr int kPhotos = 5;

std::string name_of(int i) {
    return "IMG_" + std::to_string(i) + ".jpg";
}

PhoneFiles phone_files() {
    PhoneFiles files;
    for (int i = 0; i < kPhotos; ++i)
        files["DCIM/Camera/" + name_of(i)] =
            "new photo " + std::to_string(i) + std::string(static_cast<std::size_t>(i) * 5, '+');
    return files;
}

std::string old_version(int i) {
    return "old " + std::to_string(i);
}

// Name -> content of the regular files directly inside `folder`.
std::map<std::string, std::string> files_in(const stdfs::path& folder) {
    std::map<std::string, std::string> out;
    if (!stdfs::exists(folder))
        return out;
    for (const auto& e : stdfs::directory_iterator(folder))
        if (e.is_regular_file())
            out[e.path().filename().string()] = read_text(e.path());
    return out;
}

// The child: the destination holds an older file under every photo's name; every photo is
// downloaded over it with deletion on. Its fixture's folder goes to the parent first; then one
// letter per file operation reached: r(ead), f(lush), n(ame), s(ave), d(elete), p(ut over the
// old file). Killed before operation `kill_at` (never when 0).
[[noreturn]] void child(int out, int kill_at) {
    DownloadFixture f(phone_files());
    f.date_phone_files();
    stdfs::create_directories(f.dest());
    for (int i = 0; i < kPhotos; ++i)
        shell::testing_support::write_file(f.dest(), name_of(i), old_version(i));
    const std::string root = f.root().string() + "\n";
    (void)::write(out, root.data(), root.size());
    f.open();
    JobServices services = default_job_services(f.app());
    // One second per reading of the job's clock: batches close every few files.
    auto ticks = std::make_shared<int>(0);
    services.steady = [ticks] {
        return std::chrono::steady_clock::time_point(std::chrono::seconds(++*ticks));
    };
    auto count = std::make_shared<int>(0);
    services.before_step = [out, kill_at, count](LoopStep step) {
        const char letter = "rfnsdp"[static_cast<int>(step)];
        if (++*count == kill_at)
            ::raise(SIGKILL);
        (void)::write(out, &letter, 1);
    };
    DownloadRequest request;
    request.resolutions.emplace();
    for (int i = 0; i < kPhotos; ++i) {
        request.ids.push_back(f.id(name_of(i)));
        (*request.resolutions)[request.ids.back()] = Resolution::keep_incoming;
    }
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
    ChildRun run;
    run.status = child_run.status;
    const auto line = child_run.text.find('\n');
    if (line == std::string::npos)
        return run;
    run.root = child_run.text.substr(0, line);
    run.steps = child_run.text.substr(line + 1);
    return run;
}

HistoryStore history_in(const stdfs::path& config) {
    const auto node = shell::parse_json_text(read_text(config / "history.json"));
    if (!node)
        return {};
    auto store = shell::read_history(*node);
    return store ? std::move(*store) : HistoryStore{};
}

void check_after_kill(const ChildRun& run, const std::string& where) {
    SCOPED_TRACE(where);
    const PhoneFiles photos = phone_files();
    const auto in_dest = files_in(run.root / "dest");
    std::set<std::string> known;
    for (const auto& [key, device] : history_in(run.root / "config").devices)
        known.insert(device.files.begin(), device.files.end());

    for (int i = 0; i < kPhotos; ++i) {
        const std::string name = name_of(i);
        const std::string id = "DCIM/Camera/" + name;
        const std::string& fresh = photos.at(id);
        const bool on_phone = stdfs::exists(run.root / "phone" / id);
        const auto at_name = in_dest.find(name);
        ASSERT_NE(at_name, in_dest.end()) << "nothing under " << name;
        EXPECT_TRUE(at_name->second == fresh || at_name->second == old_version(i)) << name;
        // The phone's copy goes only once the photo has its own name.
        EXPECT_TRUE(on_phone || at_name->second == fresh)
            << "only under " << kReplacePrefix << name << ", phone copy deleted";
        if (known.contains(name + "|" + std::to_string(fresh.size()))) {
            EXPECT_EQ(at_name->second, fresh) << "remembered but not in place: " << name;
        }
    }

    // A second download, as the page drives it: what the check finds in place is recognised,
    // every other clash is answered "keepIncoming" again.
    DownloadFixture again(
        [&] {
            PhoneFiles left;
            for (const auto& [id, content] : photos)
                if (stdfs::exists(run.root / "phone" / id))
                    left[id] = content;
            return left;
        }(),
        {}, {}, history_in(run.root / "config"));
    again.use_dest(run.root / "dest");
    again.date_phone_files();
    again.open();
    std::vector<std::string> names;
    const Json listing = again.invoke("qvx_catalog_items").value;
    for (const Json& item : listing["items"])
        if (!item["known"].get<bool>())
            names.push_back(item["name"]);
    if (!names.empty()) {
        Json args = again.start_args(names, true);
        const Json check = again
                               .invoke("qvx_download_check",
                                       {{"ids", args["ids"]}, {"destination", args["destination"]}})
                               .value;
        Json answers = Json::object();
        for (const Json& d : check["duplicates"])
            answers[d["id"].get<std::string>()] = "keepIncoming";
        args["resolutions"] = answers;
        const Json done = again.download(args);
        EXPECT_EQ(done["result"]["failed"], 0) << done.dump();
        EXPECT_TRUE(done["result"]["errors"].empty()) << done.dump();
    }
    std::map<std::string, std::string> expected;
    for (int i = 0; i < kPhotos; ++i)
        expected[name_of(i)] = photos.at("DCIM/Camera/" + name_of(i));
    EXPECT_EQ(files_in(again.dest()), expected);
}

TEST(DownloadReplaceCrash, KilledAtEveryOperationNeverLeavesAPhotoOnlyUnderItsReplaceName) {
    const ChildRun full = run_child(0);
    ASSERT_TRUE(WIFEXITED(full.status) && WEXITSTATUS(full.status) == 0) << full.status;
    const std::size_t total = full.steps.size();
    ASSERT_NE(full.steps.find('p'), std::string::npos) << full.steps;
    ASSERT_NE(full.steps.find('d'), std::string::npos) << full.steps;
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
