/*
 * Runs real scans through the fixture's command interface and checks the events they send and the
 * session they leave behind. The usual path is to open a folder, start a scan, wait for its done
 * event and then compare the payloads. Tests that must act in the middle of a job install an event
 * hook before starting it and call further commands from inside the hook. The last tests leave the
 * job out and call the date service and the last-write reader directly, with a clock moved by hand
 * where the throttle matters.
 */
#include "app/rename/scan_job.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include <fmt/format.h>

#include "app/rename/testing/rename_fixture.hpp"
#include "app/shell/settings_store.hpp"
#include "platform/fs_fast.hpp"
#include "qvx-core/metadata/testing/fixtures.hpp"

namespace qvx::folder_rename {
namespace {

namespace stdfs = std::filesystem;
using host::Json;
using testing_support::put_file;
using testing_support::RenameFixture;

Json error_of(const std::string& code, const std::string& message) {
    return Json{{"code", code}, {"message", message}};
}

// Opens the fixture's folder (or `folder`) and answers the open's result.
Json open(RenameFixture& f, const stdfs::path& folder, Json extra = Json::object()) {
    // Added to the caller's other arguments, so that options such as "onlyFiles" travel in the
    // same request.
    extra["folder"] = folder.string();
    const host::Answer answer = f.invoke("qvx_folder_open", extra);
    EXPECT_TRUE(answer.ok) << answer.value;
    return answer.value;
}

// Starts a scan and answers its job id (0 when refused).
std::uint64_t start_scan(RenameFixture& f, Json args = {{"kinds", {"photo", "video"}}}) {
    const host::Answer answer = f.invoke("qvx_folder_scan", std::move(args));
    EXPECT_TRUE(answer.ok) << answer.value;
    // EXPECT_TRUE does not end the function, and a refused answer holds an error instead of a
    // "jobId", so the id is read only on success.
    return answer.ok ? answer.value["jobId"].get<std::uint64_t>() : 0;
}

// The phases of the scan-phase events of one job, in order.
std::vector<std::string> phases(RenameFixture& f, std::uint64_t job) {
    std::vector<std::string> out;
    // Payloads of other jobs are passed over, because a fixture that runs two scans keeps the
    // events of both.
    for (const Json& p : f.payloads(kScanPhaseEvent))
        if (p["jobId"] == job)
            out.push_back(p["phase"]);
    return out;
}

TEST(FolderScan, IsRefusedWithoutASessionAndWithoutKinds) {
    RenameFixture f;
    EXPECT_EQ(f.invoke("qvx_folder_scan", {{"kinds", {"photo"}}}).value,
              error_of("noScan", "Nenhuma pasta foi analisada ainda."));
    open(f, f.folder());
    // An empty list parses but is refused by the command with an error object, while the unknown
    // kind below fails in the argument parsing and answers plain text.
    EXPECT_EQ(f.invoke("qvx_folder_scan", {{"kinds", Json::array()}}).value,
              error_of("invalidArgument", "Argumento inválido: kinds"));
    const host::Answer bad = f.invoke("qvx_folder_scan", {{"kinds", {"photos"}}});
    EXPECT_EQ(bad.value, Json("invalid args `kinds` for command `qvx_folder_scan`: unknown variant "
                              "`photos`, expected one of `photo`, `video`, `audio`, `document`, "
                              "`other`"));
    // None of the three refusals may have sent an event: a page that got no job id could not match
    // one to a scan.
    EXPECT_TRUE(f.host().events().empty());
}

TEST(FolderScan, ReportsItsPhasesAndStoresTheReviewOnce) {
    RenameFixture f;
    // The last writes lie a minute apart, so no two files share a second.
    for (int i = 0; i < 10; ++i)
        put_file(f.folder() / fmt::format("IMG_{:04}.JPG", i), "x", 1'700'000'000 + 60 * i);
    // Lies in a subfolder and must not count: the total and the renames below stay at 10.
    put_file(f.folder() / "sub" / "IMG_0100.JPG", "x");
    open(f, f.folder());

    const std::uint64_t job = start_scan(f);
    const Json done = f.wait_done(kScanDoneEvent);
    EXPECT_EQ(done["jobId"], job);
    EXPECT_EQ(done["cancelled"], false);
    EXPECT_EQ(done["error"], nullptr);
    EXPECT_EQ(done["review"]["counts"]["renames"], 10);
    EXPECT_EQ(done["review"], f.invoke("qvx_review_get").value);

    const auto seen = phases(f, job);
    // One "looking", at least one "dates", one "livePhoto" and one "names". How many "dates" come
    // depends on the machine's speed, so only the ends of the list have fixed places.
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen.front(), "looking");
    EXPECT_EQ(seen[seen.size() - 2], "livePhoto");
    EXPECT_EQ(seen.back(), "names");
    // Checks everything between the first and the last two. With exactly four phases, i takes only
    // the value 1.
    for (std::size_t i = 1; i + 2 < seen.size(); ++i)
        EXPECT_EQ(seen[i], "dates");
    const auto all = f.payloads(kScanPhaseEvent);
    EXPECT_EQ(all.front(),
              Json({{"jobId", job}, {"phase", "looking"}, {"done", 0}, {"total", 10}}));
    // Third from the end is the last "dates" event, which the throttle never holds back, so it
    // must read 10 of 10.
    EXPECT_EQ(all[all.size() - 3],
              Json({{"jobId", job}, {"phase", "dates"}, {"done", 10}, {"total", 10}}));
    EXPECT_EQ(all.back(), Json({{"jobId", job}, {"phase", "names"}, {"done", 10}, {"total", 10}}));
    EXPECT_EQ(f.payloads(kScanDoneEvent).size(), 1u);
    // The slot is free again: the next scan starts.
    EXPECT_GT(start_scan(f), job);
    // The 2 counts done events since the fixture began; waiting for 1 would return at once with
    // the first scan's event.
    f.wait_done(kScanDoneEvent, 2);
}

TEST(FolderScan, OnlyFilesSetTheTotal) {
    RenameFixture f;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"})
        put_file(f.folder() / name, "x");
    // "gone.jpg" is listed but does not exist, while "c.jpg" and "d.jpg" exist but are not listed.
    open(f, f.folder(), {{"onlyFiles", {"a.jpg", "b.jpg", "gone.jpg"}}});
    const std::uint64_t job = start_scan(f);
    const Json done = f.wait_done(kScanDoneEvent);
    // The total is the length of the list, 3, and not the number of files found; only the two that
    // exist become renames.
    EXPECT_EQ(f.payloads(kScanPhaseEvent).front()["total"], 3);
    EXPECT_EQ(done["jobId"], job);
    EXPECT_EQ(done["review"]["counts"]["renames"], 2);
}

TEST(FolderScan, CancelledDuringDatesEndsWithOneCancelledDoneAndNoScan) {
    RenameFixture f;
    for (int i = 0; i < 200; ++i)
        put_file(f.folder() / fmt::format("IMG_{:04}.JPG", i), "x");
    open(f, f.folder());
    // Atomic because one scan may ask for dates from several threads; the exchange in the hook
    // lets only the first "dates" event cancel.
    std::atomic<bool> sent{false};
    f.hooked().set_hook([&](std::string_view event, const Json& payload) {
        if (event == kScanPhaseEvent && payload["phase"] == "dates" && !sent.exchange(true)) {
            EXPECT_EQ(f.invoke("qvx_job_cancel", {{"jobId", payload["jobId"]}}).value, nullptr);
        }
    });
    // The first dates event is throttled away unless 150 ms passed; a file count big enough
    // for that is not needed: the last file's event always goes out.
    const std::uint64_t job = start_scan(f);
    const Json done = f.wait_done(kScanDoneEvent);
    // A cancellation is not an error: "error" stays null, and "review" is null because nothing was
    // stored.
    EXPECT_EQ(done,
              Json({{"jobId", job}, {"cancelled", true}, {"error", nullptr}, {"review", nullptr}}));
    const auto seen = phases(f, job);
    ASSERT_GE(seen.size(), 4u);
    // If the first event went out at file 120, files 121 to 200 would get "no date" without being
    // counted or reported.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "dates"), 1) << "no dates after the cancel";
    // The later phases are still announced after a cancellation, so a listener must wait for the
    // done event and not take a phase as a sign that the job goes on.
    EXPECT_EQ(seen[seen.size() - 2], "livePhoto");
    EXPECT_EQ(seen.back(), "names");
    EXPECT_EQ(f.invoke("qvx_review_get").value["code"], "noScan");
}

TEST(FolderScan, AnotherFolderOpenedMeanwhileEndsWithNoScan) {
    RenameFixture f;
    put_file(f.folder() / "a.jpg", "x");
    stdfs::create_directories(f.root() / "other");
    open(f, f.folder());
    // Set before the scan starts, because "looking" is the first event. The session then holds
    // another folder by the time the job wants to store its result.
    f.hooked().set_hook([&](std::string_view event, const Json& payload) {
        if (event == kScanPhaseEvent && payload["phase"] == "looking")
            open(f, f.root() / "other");
    });
    start_scan(f);
    const Json done = f.wait_done(kScanDoneEvent);
    // The job ran to its end, so this is reported as an error with "cancelled" false, and the
    // newly opened folder does not receive the old folder's review.
    EXPECT_EQ(done["error"], error_of("noScan", "Nenhuma pasta foi analisada ainda."));
    EXPECT_EQ(done["review"], nullptr);
    EXPECT_EQ(done["cancelled"], false);
    EXPECT_EQ(f.invoke("qvx_review_get").value["code"], "noScan");
}

TEST(FolderScan, TheSameFolderOpenedAgainKeepsTheResult) {
    RenameFixture f;
    put_file(f.folder() / "a.jpg", "x");
    open(f, f.folder());
    // Opens the same folder under another spelling. The result must still be stored, which a plain
    // comparison of the two texts would prevent.
    f.hooked().set_hook([&](std::string_view event, const Json& payload) {
        if (event == kScanPhaseEvent && payload["phase"] == "looking")
            open(f, f.folder().string() + "/./");
    });
    start_scan(f);
    const Json done = f.wait_done(kScanDoneEvent);
    EXPECT_EQ(done["error"], nullptr);
    // The review shows the spelling of the later open, not the one the scan started with.
    EXPECT_EQ(done["review"]["folder"], f.folder().string() + "/./");
    EXPECT_EQ(done["review"]["counts"]["renames"], 1);
}

TEST(FolderScan, ASecondScanMeanwhileIsBusyAndClearsTheResultsUntilTheFirstStores) {
    RenameFixture f;
    put_file(f.folder() / "a.jpg", "x");
    open(f, f.folder());
    // Both are filled inside the hook and read only after the done event, when the hook has
    // finished with them.
    Json second;
    Json review_meanwhile;
    f.hooked().set_hook([&](std::string_view event, const Json& payload) {
        // "names" is the last phase: the job still holds the slot but has not stored its result
        // yet.
        if (event == kScanPhaseEvent && payload["phase"] == "names") {
            second = f.invoke("qvx_folder_scan", {{"kinds", {"photo"}}}).value;
            review_meanwhile = f.invoke("qvx_review_get").value;
        }
    });
    start_scan(f);
    const Json done = f.wait_done(kScanDoneEvent);
    EXPECT_EQ(
        second,
        error_of("busy", "Outra operação está em andamento. Aguarde ela terminar ou cancele."));
    // The refused scan had already cleared the session's results, so there is no review until the
    // first job stores its own.
    EXPECT_EQ(review_meanwhile["code"], "noScan");
    EXPECT_EQ(done["error"], nullptr);  // the folder did not change
    EXPECT_EQ(f.invoke("qvx_review_get").value["counts"]["renames"], 1);
}

TEST(FolderScan, KeepsThePrefixAndSkipSwitchUnlessGivenAndAlwaysTakesTheKinds) {
    RenameFixture f;
    open(f, f.folder());
    // Copies the three values into a tuple while the lock is held; the lock ends with the call, so
    // the values can be compared without it.
    auto snapshot = [&] {
        auto s = f.state().rename.lock();
        return std::tuple((*s)->prefix, (*s)->skip_stamped, (*s)->kinds);
    };
    const bool setting = snapshot() == std::tuple(std::string(), true, kind_bits::media);
    EXPECT_TRUE(setting);
    start_scan(f, {{"kinds", {"audio"}}, {"prefix", "Trip"}, {"skipStamped", false}});
    f.wait_done(kScanDoneEvent, 1);
    EXPECT_EQ(snapshot(), std::tuple(std::string("Trip"), false, kind_bits::audio));
    // A null prefix counts as not given, just like the absent "skipStamped": "Trip" and false stay
    // from the scan before, while the kinds are replaced and not added to audio.
    start_scan(f, {{"kinds", {"document", "other"}}, {"prefix", nullptr}});
    f.wait_done(kScanDoneEvent, 2);
    EXPECT_EQ(snapshot(), std::tuple(std::string("Trip"), false,
                                     KindSet(kind_bits::document | kind_bits::other)));
}

TEST(FolderScan, MarkedFilesAreLeftOutWhenAsked) {
    RenameFixture f;
    put_file(f.folder() / "a.jpg", "x");
    put_file(f.folder() / "b.jpg", "y", 1'700'000'100);
    // Sets the mark directly instead of renaming the file first. ASSERT ends the test where the
    // file system refuses extended attributes, since the counts below would then mean nothing.
    ASSERT_TRUE(
        fs::set_xattr_no_follow(f.folder() / "b.jpg", "user.com.quonderavelix.renamed", "1"));
    open(f, f.folder());
    start_scan(f, {{"kinds", {"photo"}}, {"skipStamped", true}});
    Json review = f.wait_done(kScanDoneEvent)["review"];
    EXPECT_EQ(review["counts"]["alreadyRenamed"], 1);
    EXPECT_EQ(review["counts"]["renames"], 1);
    // With the switch off the marked file is an ordinary rename again, so the counts go from 1
    // marked and 1 rename to 0 and 2.
    start_scan(f, {{"kinds", {"photo"}}, {"skipStamped", false}});
    review = f.wait_done(kScanDoneEvent, 2)["review"];
    EXPECT_EQ(review["counts"]["alreadyRenamed"], 0);
    EXPECT_EQ(review["counts"]["renames"], 2);
    EXPECT_EQ(review["skipStamped"], false);
}

TEST(FolderScan, TheModificationSourceDatesPhotosByTheirLastWrite) {
    RenameFixture f;
    using namespace qvx::metadata::testing;
    // The Exif date is in 2021 and the last write in 2023, so the new name shows which source was
    // used.
    const Bytes jpeg = jpeg_with_exif(exif_tiff("2021:03:04 05:06:07", "+00:00"));
    put_file(f.folder() / "a.jpg", std::string(jpeg.begin(), jpeg.end()), 1'700'000'000);
    open(f, f.folder());
    auto first_new_name = [&] {
        return f.invoke("qvx_review_list", {{"category", "renames"}}).value.at(0)["new"];
    };
    start_scan(f, {{"kinds", {"photo"}}});
    f.wait_done(kScanDoneEvent, 1);
    EXPECT_EQ(first_new_name(), "20210304_050607.jpg");
    // Changed only after the first scan is done. The next scan picks it up without the folder
    // being opened again, and 1'700'000'000 seconds gives 2023-11-14 22:13:20 UTC.
    f.state().settings.with(
        [](shell::Settings& s) { s.name_date_source = shell::NameDateSource::modification; });
    start_scan(f, {{"kinds", {"photo"}}});
    f.wait_done(kScanDoneEvent, 2);
    EXPECT_EQ(first_new_name(), "20231114_221320.jpg");
}

// The date service alone, on a clock the test moves.
struct FakeClock {
    std::chrono::steady_clock::time_point now{};
    // The function keeps a pointer to this object, so the clock must outlive the context and must
    // not be moved or copied away.
    ScanDateContext::Clock fn() {
        return [this] { return now; };
    }
};

TEST(ScanDateContext, SendsAtMostOneDatesEventPer150msAndAlwaysTheLast) {
    qvx::testing_support::TempDir dir;
    put_file(dir.path() / "a.jpg", "x");
    FakeClock clock;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> sent;
    // The test keeps its own reference to the flag, so it can cancel after the context was built.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    ScanDateContext ctx([&](std::uint64_t d, std::uint64_t t) { sent.emplace_back(d, t); }, cancel,
                        5, false, clock.fn());
    using std::chrono::milliseconds;
    using std::chrono::nanoseconds;
    const stdfs::path file = dir.path() / "a.jpg";
    EXPECT_TRUE(ctx.read_date_with_progress(file));  // 1 at 0 ms: throttled
    // One nanosecond short of the interval; the next step reaches exactly 150 ms, which is enough
    // for an event.
    clock.now += nanoseconds(149'999'999);
    ctx.read_date_with_progress(file);  // 2: still throttled
    clock.now += nanoseconds(1);
    ctx.read_date_with_progress(file);  // 3 at 150 ms: sent
    // The time runs from the last event and not from the start: at 250 ms only 100 ms have passed
    // since the one at 150 ms.
    clock.now += milliseconds(100);
    ctx.read_date_with_progress(file);  // 4: throttled
    ctx.read_date_with_progress(file);  // 5: the last one is always sent
    ctx.read_date_with_progress(file);  // 6: more files than announced: capped
    EXPECT_EQ(sent, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{3, 5}, {5, 5}}));

    cancel->store(true);
    // Far enough for the throttle to allow an event, so that only the cancellation can explain the
    // silence.
    clock.now += milliseconds(500);
    EXPECT_FALSE(ctx.read_date_with_progress(file));
    EXPECT_EQ(ctx.done(), 6u) << "a cancelled call counts nothing";
    EXPECT_EQ(sent.size(), 2u);
}

TEST(ScanDateContext, AllFilesWithin150msGiveOneEventForTheLast) {
    qvx::testing_support::TempDir dir;
    put_file(dir.path() / "a.jpg", "x");
    FakeClock clock;
    std::vector<std::uint64_t> sent;
    // A null flag is accepted and means that the scan cannot be cancelled.
    ScanDateContext ctx([&](std::uint64_t d, std::uint64_t) { sent.push_back(d); }, nullptr, 3,
                        false, clock.fn());
    // The calls come at 0, 40 and 80 ms, all inside the first interval, so only the third is sent,
    // because it is the last of 3.
    for (int i = 0; i < 3; ++i) {
        ctx.read_date_with_progress(dir.path() / "a.jpg");
        clock.now += std::chrono::milliseconds(40);
    }
    EXPECT_EQ(sent, std::vector<std::uint64_t>{3});
}

TEST(FileModifiedLocal, ReadsTheLastWriteAsAUtcInstantAlsoBefore1970) {
    qvx::testing_support::TempDir dir;
    const stdfs::path file = dir.path() / "old.txt";
    put_file(file, "x");
    ASSERT_TRUE(fs::set_times(file, 0, -500'000'000));  // 1969-12-31 23:59:59.5 UTC
    // Half a second before the epoch is day -1 plus 86'399.5 seconds: the day is rounded down so
    // that the time of day stays positive.
    EXPECT_EQ(file_modified_local(file), (DateTime{-1, 86'399, 500'000'000}));
    // A file that is gone gives no date and does not throw.
    EXPECT_EQ(file_modified_local(dir.path() / "gone.txt"), std::nullopt);
}

}  // namespace
}  // namespace qvx::folder_rename
