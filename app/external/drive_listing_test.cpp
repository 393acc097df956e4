/*
 * Runs the drive listing end to end against files made in a temporary drive folder and checks what
 * reaches the session, the done event and the progress events. Most tests go through
 * `DriveFixture::scan`, whose returned done event is compared with the ids then found in the
 * session. The last two go below the command to inject a date reader or a clock, which makes
 * cancelling and throttling repeatable. Expected ids are written out in byte order, so a change in
 * the walk's order fails here as well as a change in what it leaves out.
 */
#include "app/external/drive_listing.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>

#include "app/external/testing/drive_fixture.hpp"
#include "app/shell/language.hpp"
#include "qvx-core/metadata/testing/fixtures.hpp"

namespace qvx::external {
namespace {

using testing_support::DriveFixture;
using testing_support::Json;
namespace stdfs = std::filesystem;

// Builds the string from the iterator range, so zero bytes in the binary fixtures are kept instead
// of ending the text.
std::string bytes_text(const std::vector<std::uint8_t>& b) {
    return std::string(b.begin(), b.end());
}

TEST(DriveListing, WalksDepthFirstInByteOrderAndLeavesOutWhatIsNoPhoto) {
    DriveFixture f;
    f.file("b.jpg", "b");
    f.file("A.jpg", "a");
    f.file("C.jpg", "c");
    f.file("a/inner.mp4", "m");
    // The log is left out by its exact name in whichever folder it lies. The next two differ only
    // in letter case or by a prefix, and both must be listed.
    f.file("a/_rename_log.csv", "x");
    f.file("_Rename_Log.csv", "listed");
    f.file("x_rename_log.csv", "listed");
    f.file(".hidden.jpg", "h");
    f.file(".thumbs/t.jpg", "h");
    // Followed, this link would list `a/inner.mp4` a second time under another id.
    stdfs::create_symlink(f.drive() / "a", f.drive() / "link-to-a");
    stdfs::create_symlink(f.drive() / "A.jpg", f.drive() / "link.jpg");
    // The name looks like a photo's, so only the entry's type can keep it out. Opening a pipe for
    // reading can also block until a writer comes.
    ASSERT_EQ(::mkfifo((f.drive() / "pipe.jpg").c_str(), 0644), 0);

    // Names that are not text cannot be listed; the user is told how many were left out.
    f.file("bad\xff.jpg", "not text");
    f.file("folder\xfe/inside.jpg", "in a folder whose name is not text");

    const Json done = f.scan(f.drive());
    EXPECT_EQ(done["cancelled"], false);
    EXPECT_EQ(done["error"], nullptr);
    EXPECT_EQ(done["count"], 6);
    // One file and one folder. The folder counts once for its own name, and what lies inside it
    // adds nothing.
    EXPECT_EQ(done["invalidNames"], 2);
    // Upper-case letters sort before '_', and '_' before lower-case letters. The folder `a` takes
    // its place among the files, so its content comes before `b.jpg`.
    EXPECT_EQ(f.ids(), (std::vector<std::string>{"A.jpg", "C.jpg", "_Rename_Log.csv", "a/inner.mp4",
                                                 "b.jpg", "x_rename_log.csv"}));

    const std::vector<host::HeadlessHost::Message> progress =
        f.host().events("qvx://external-progress");
    // Only the first and last events are fixed. How many come between depends on how long the real
    // clock says the job took.
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress.front().value.dump(),
              R"({"jobId":1,"phase":"listing","files":0,"done":0,"total":0})");
    EXPECT_EQ(progress.back().value.dump(),
              R"({"jobId":1,"phase":"dates","files":6,"done":6,"total":6})");
}

TEST(DriveListing, AnEmptyFolderStoresAnEmptySession) {
    DriveFixture f;
    const Json done = f.scan(f.drive());
    EXPECT_EQ(
        done.dump(),
        R"({"jobId":1,"cancelled":false,"error":null,"count":0,"invalidNames":0,"tooDeep":0})");
    EXPECT_EQ(f.host().events("qvx://external-progress").size(), 1u);  // no "dates" event
    const Json view = f.invoke("qvx_external_view").value;
    EXPECT_EQ(view["reading"], false);
    EXPECT_EQ(view["status"], "complete");
}

TEST(DriveListing, RefusesWhatIsNotAFolderAndABusySlot) {
    // The message is compared word for word below, so the interface language must not depend on
    // the machine.
    shell::override_ui_language(true);
    DriveFixture f;
    f.file("photo.jpg", "x");
    for (const stdfs::path& source : {f.drive() / "photo.jpg", f.drive() / "absent"}) {
        const host::Answer answer = f.invoke("qvx_external_scan", {{"source", source.string()}});
        EXPECT_EQ(answer.value,
                  (Json{{"code", "notFound"}, {"message", "Not found: " + source.string()}}));
    }
    EXPECT_FALSE(shell::current_job_kind(f.state().jobs));
    EXPECT_FALSE(f.state().external.snapshot());  // the session was never made

    // Takes the slot with another kind of job, so the refusal shows that the slot is shared
    // between kinds and that a refused scan leaves no session behind.
    const auto held = shell::claim_job(f.state().jobs, shell::kDownloadJob);
    const host::Answer busy = f.invoke("qvx_external_scan", {{"source", f.drive().string()}});
    EXPECT_EQ(busy.value["code"], "busy");
    EXPECT_FALSE(f.state().external.snapshot());
    // Nothing else frees a slot claimed by hand.
    shell::finish_job(f.state().jobs, held->id);
    EXPECT_EQ(f.invoke("qvx_external_scan", Json::object()).value,
              Json("invalid args `source` for command `qvx_external_scan`: command "
                   "qvx_external_scan missing required key source"));
}

TEST(DriveListing, ReadsSixtyFourLevelsDown) {
    DriveFixture f;
    std::string deep;
    for (int i = 0; i < 65; ++i) {
        deep += (deep.empty() ? "" : "/") + std::string("d");
        // At i == 63 the path has 64 components, so this file lies in the deepest folder still
        // read. When the loop ends the path has 65, one level too many.
        if (i == 63)
            f.file(deep + "/level64.jpg", "x");
    }
    f.file(deep + "/level65.jpg", "x");
    // Deeper still, in a side branch and far down: counted, so that the user hears of them.
    std::string far = deep;
    // Adds 235 folders to the 65, which puts the next files 300 levels down.
    for (int i = 65; i < 300; ++i)
        far += "/e";
    f.file(far + "/level300.jpg", "x");
    f.file(far + "/.hidden.jpg", "x");
    const Json done = f.scan(f.drive());
    const std::vector<std::string> ids = f.ids();
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_TRUE(ids[0].ends_with("/level64.jpg"));
    EXPECT_EQ(done["count"], 1);
    // `level65.jpg` and `level300.jpg`. The hidden file is not counted, since it would be left out
    // at any depth.
    EXPECT_EQ(done["tooDeep"], 2) << done.dump();
}

TEST(DriveListing, LeavesOutTheDestinationInsideTheSource) {
    DriveFixture f;
    f.file("Out/x.jpg", "x");
    f.file("OUT/y.jpg", "y");
    f.file("Outside.jpg", "z");
    f.file("in/z.jpg", "z");
    // The destination is given as `out`, yet both `Out` and `OUT` are left out, so letter case is
    // ignored. `Outside.jpg` stays because whole components are compared, not the start of the
    // text.
    f.scan(f.drive(), {{"destination", (f.drive() / "out").string()}});
    EXPECT_EQ(f.ids(), (std::vector<std::string>{"Outside.jpg", "in/z.jpg"}));
    // A destination that is the source itself leaves nothing out; otherwise the listing would be
    // empty.
    f.scan(f.drive(), {{"destination", f.drive().string()}});
    EXPECT_EQ(f.ids().size(), 4u);
}

TEST(DriveListing, CapturedIsTheWallClockOfTheFile) {
    DriveFixture f;
    using namespace metadata::testing;
    f.file("eve.jpg", bytes_text(jpeg_with_exif(exif_tiff("2023:12:31 23:30:00", "+09:00"))));
    // The movie header counts seconds from 1904: 3786912000 less the 2082844800 seconds up to 1970
    // gives 1704067200, the start of 2024.
    f.file("clip.mp4", bytes_text(movie(mvhd(0, 3786912000ull), true)));  // 2024-01-01 UTC
    f.file("plain.jpg", "no metadata here");
    f.scan(f.drive());
    const Json items = f.invoke("qvx_external_items").value["items"];
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0]["id"], "clip.mp4");
    EXPECT_EQ(items[0]["captured"], "2024-01-01T00:00:00Z");
    EXPECT_EQ(items[0]["kind"], "video");
    // The +09:00 offset is not applied: converted to UTC this would read 14:30. The Z belongs to
    // the text format only.
    EXPECT_EQ(items[1]["captured"], "2023-12-31T23:30:00Z");
    EXPECT_EQ(items[2]["captured"], nullptr);  // the file's own times never stand in
    EXPECT_TRUE(items[2]["modified"].is_string());
}

// A listing run directly, with a date reader that cancels the job at its second file.
TEST(DriveListing, ACancelledListingKeepsWhatItMade) {
    DriveFixture f;
    for (const char* name : {"1.jpg", "2.jpg", "3.jpg"})
        f.file(name, "x");
    shell::AppState& state = f.state();
    // The job body is called without the command, so the session it stores into is set up by hand,
    // marked as being read.
    state.external.with([&](auto& s) {
        s.emplace();
        s->source = f.drive().string();
        s->reading = true;
    });

    shell::JobGuard during(state.jobs,
                           shell::claim_job(state.jobs, shell::kExternalScanJob).value());
    int reads = 0;
    ListingJob input{f.drive().string(), std::nullopt, &std::chrono::steady_clock::now,
                     [&](const stdfs::path&) -> std::optional<DateTime> {
                         // The flag is set while the second file is being read. That file is still
                         // kept and the third is dropped, which gives the count of 2.
                         if (++reads == 2)
                             during.cancel()->store(true);
                         return std::nullopt;
                     }};
    run_external_listing(state, f.host(), during, input);
    Json done = f.host().events("qvx://external-done").back().value;
    EXPECT_EQ(done["cancelled"], true);
    EXPECT_EQ(done["count"], 2);
    EXPECT_EQ(state.external.snapshot()->items.size(), 2u);
    EXPECT_FALSE(state.external.snapshot()->reading);

    // Cancelled before the walk: nothing is listed.
    shell::finish_job(state.jobs, during.id());
    // `during` is still in scope, so the slot had to be freed by its id before it could be claimed
    // again.
    shell::JobGuard before(state.jobs,
                           shell::claim_job(state.jobs, shell::kExternalScanJob).value());
    before.cancel()->store(true);
    run_external_listing(state, f.host(), before, input);
    done = f.host().events("qvx://external-done").back().value;
    EXPECT_EQ(done["count"], 0);
    EXPECT_EQ(done["cancelled"], true);
}

// A clock that moves 250 ms per reading sends an event for every file of both phases.
TEST(DriveListing, ProgressIsThrottledByTheClock) {
    DriveFixture f;
    for (const char* name : {"1.jpg", "2.jpg", "3.jpg"})
        f.file(name, "x");
    // Atomic because the job reads the clock on its own thread.
    std::atomic<int> ticks{0};
    ListingJob input;
    input.source = f.drive().string();
    input.now = [&] {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(250 * ticks++));
    };
    ASSERT_TRUE(start_external_scan(f.shell().app(), input));
    // The clock refers to `ticks` in this scope, so the job must be done with it before the test
    // returns.
    f.wait_done("qvx://external-done", 1);
    std::vector<std::string> seen;
    for (const auto& m : f.host().events("qvx://external-progress"))
        seen.push_back(m.value["phase"].get<std::string>() +
                       std::to_string(m.value["files"].get<int>()) +
                       std::to_string(m.value["done"].get<int>()));
    // Each text is phase, files, done: "dates32" means three files found and two dated. The 250 ms
    // step exceeds the 200 ms limit, so no file's event is held back.
    EXPECT_EQ(seen, (std::vector<std::string>{"listing00", "listing10", "listing20", "listing30",
                                              "dates31", "dates32", "dates33"}));
}

}  // namespace
}  // namespace qvx::external
