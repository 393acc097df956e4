// The roads users take after a download with HEIC conversion, a copy kept for review or a run cut
// short, each beside one uninterrupted run of the same folder: the same names in the end, no
// photo converted twice, no copy removed by a run that did not make it.
#include <gtest/gtest.h>

#include <set>

#include "app/rename/apply_job.hpp"
#include "app/rename/heic_convert.hpp"
#include "app/rename/testing/flow_folder.hpp"
#include "qvx-core/run_record.hpp"
#include "qvx-core/testing/folder_fixture.hpp"

namespace qvx::folder_rename {
namespace {

using namespace testing_support;
using Files = std::map<std::string, std::string>;

constexpr int kHeics = 4;

std::string heic_name(int i) {
    return "IMG_000" + std::to_string(i) + ".HEIC";
}

// A phone folder as the download leaves it before its conversion: four HEICs and two JPEGs.
bool make_download(const stdfs::path& dir, const std::string& heic) {
    if (heic.empty())
        return false;
    for (int i = 1; i <= kHeics; ++i)
        put_file(dir / heic_name(i), heic, kT + 60 * i);
    put_file(dir / "IMG_0010.JPG", "a jpeg", kT + 30);
    put_file(dir / "IMG_0011.JPG", "another", kT + 1000);
    return true;
}

// The download's conversion of the first `count` HEICs, originals kept (the same converter the
// download runs): what a conversion cut after `count` photos leaves.
std::vector<std::string> convert_on_arrival(const stdfs::path& dir, int count) {
    std::vector<std::string> converted;
    for (int i = 1; i <= count; ++i) {
        const std::string name = heic_name(i);
        EXPECT_TRUE(
            convert_heic_to_jpeg(dir / name, dir / ("IMG_000" + std::to_string(i) + ".jpg")))
            << name;
        converted.push_back(name);
    }
    return converted;
}

std::set<std::string> names_of(const Files& files) {
    std::set<std::string> out;
    for (const auto& [name, bytes] : files)
        if (name.front() != '.')
            out.insert(name);
    return out;
}

std::size_t jpegs_in(const Files& files) {
    std::size_t n = 0;
    for (const auto& [name, bytes] : files)
        n += name.front() != '.' && (name.ends_with(".jpg") || name.ends_with(".JPG"));
    return n;
}

TEST(Roads, AHeicConvertedOnArrivalIsNeverConvertedAgain) {
    if (!probe_heic_support())
        GTEST_SKIP() << "no HEIC decoding here";
    const std::string heic = small_heic();
    if (heic.empty())
        GTEST_SKIP() << "no HEIC encoding here";

    // The one run: the download converts every HEIC, and "Rename the new" follows at once,
    // told what it converted.
    std::set<std::string> expected;
    {
        RenameFixture f;
        ASSERT_TRUE(make_download(f.folder(), heic));
        const auto converted = convert_on_arrival(f.folder(), kHeics);
        std::vector<std::string> saved;
        for (const auto& [name, bytes] : contents(f.folder()))
            saved.push_back(name);
        ASSERT_TRUE(f.invoke("qvx_folder_open", {{"folder", f.folder().string()},
                                                 {"onlyFiles", saved},
                                                 {"alreadyConverted", converted}})
                        .ok);
        const std::size_t scans = f.payloads(kScanDoneEvent).size();
        ASSERT_TRUE(f.invoke("qvx_folder_scan", {{"kinds", {"photo", "video"}}}).ok);
        f.wait_done(kScanDoneEvent, scans + 1);
        EXPECT_EQ(prepare(f)["conversionCount"], 0);
        apply(f, {{"mode", "rename"}, {"deleteConvertedOriginals", false}});
        const Files done = contents(f.folder());
        expected = names_of(done);
        ASSERT_EQ(jpegs_in(done), static_cast<std::size_t>(kHeics + 2));
    }

    struct Road {
        const char* name;
        int converted_on_arrival;  // the rest were not reached: the conversion was cut
    };
    const Road roads[] = {
        {"renamed later, told nothing of the download", kHeics},
        {"after a conversion cut at its first photo, the advised rename", 1},
        {"after a conversion cut half way, the advised rename", kHeics / 2},
        {"after a conversion that never started, the advised rename", 0},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        RenameFixture f;
        ASSERT_TRUE(make_download(f.folder(), heic));
        convert_on_arrival(f.folder(), road.converted_on_arrival);
        open_and_scan(f);
        // Exactly the HEICs still without a JPEG are converted.
        EXPECT_EQ(prepare(f)["conversionCount"], kHeics - road.converted_on_arrival);
        const Json done = apply(f, {{"mode", "rename"}, {"deleteConvertedOriginals", false}});
        EXPECT_EQ(done["summary"]["errors"], Json::array());
        const Files after = contents(f.folder());
        EXPECT_EQ(names_of(after), expected);
        EXPECT_EQ(jpegs_in(after), static_cast<std::size_t>(kHeics + 2)) << "one JPEG a photo";
    }
}

void make_photos(const stdfs::path& dir,
                 const std::vector<std::pair<std::string, std::int64_t>>& at) {
    for (const auto& [name, time] : at)
        put_file(dir / name, "bytes of " + name, time);
}

const std::vector<std::pair<std::string, std::int64_t>> kFirst = {
    {"IMG_0001.JPG", kT}, {"IMG_0002.JPG", kT + 60}, {"IMG_0003.JPG", kT + 120}};
// Arrived later: one of them in the second of a photo already copied.
const std::vector<std::pair<std::string, std::int64_t>> kLater = {{"IMG_0004.JPG", kT + 60},
                                                                  {"IMG_0005.JPG", kT + 500}};

TEST(Roads, CopiesWaitingForReviewStayThroughACopyRunOfSomePhotos) {
    // One copy run of all five, then "Keep the copies".
    Files one_run;
    {
        RenameFixture f;
        make_photos(f.folder(), kFirst);
        make_photos(f.folder(), kLater);
        open_and_scan(f);
        prepare(f, {{"convertHeic", false}});
        apply(f, {{"mode", "copy"}});
        ok_value(f, "qvx_rename_finalize_copy");
        one_run = contents(f.folder());
    }

    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "then keep the copies" : "then undo");
        RenameFixture f;
        make_photos(f.folder(), kFirst);
        open_and_scan(f);
        prepare(f, {{"convertHeic", false}});
        apply(f, {{"mode", "copy"}});  // "Keep both for now"
        const Files waiting = contents(f.folder());

        make_photos(f.folder(), kLater);  // a download, then "Rename the 2 new" in copy mode
        ASSERT_TRUE(f.invoke("qvx_folder_open", {{"folder", f.folder().string()},
                                                 {"onlyFiles", {"IMG_0004.JPG", "IMG_0005.JPG"}}})
                        .ok);
        const std::size_t scans = f.payloads(kScanDoneEvent).size();
        ASSERT_TRUE(f.invoke("qvx_folder_scan", {{"kinds", {"photo", "video"}}}).ok);
        f.wait_done(kScanDoneEvent, scans + 1);
        prepare(f, {{"convertHeic", false}});
        const Json done = apply(f, {{"mode", "copy"}});
        EXPECT_EQ(done["summary"]["errors"], Json::array());
        const Files both = contents(f.folder());
        for (const auto& [name, bytes] : waiting)
            if (name.starts_with("renomeados/"))
                EXPECT_EQ(both.count(name), 1u) << name << " waits as it was";

        if (keep) {
            ok_value(f, "qvx_rename_finalize_copy");
            // Every photo once, under its date; the one of a waiting copy's second takes the
            // next free name, since the copy already holds that second's.
            const Files kept = contents(f.folder());
            EXPECT_EQ(values(kept), values(one_run));
            EXPECT_EQ(kept.size(), one_run.size());
            for (const auto& [name, bytes] : waiting)
                if (name.starts_with("renomeados/"))
                    EXPECT_EQ(kept.at(name.substr(11)), bytes) << name;
        } else {
            ok_value(f, "qvx_rename_undo");
            Files originals = contents(f.folder());
            EXPECT_FALSE(stdfs::exists(f.folder() / "renomeados"));
            EXPECT_EQ(originals.size(), kFirst.size() + kLater.size());
        }
    }
}

// A copy run killed right after a conversion's JPEG took its name (before its record said so),
// made again where the disk keeps no marks and gives a renamed file a new time (a card's FAT):
// the JPEG is known by the note naming its HEIC, and taken as made rather than told as a clash.
TEST(Roads, AConvertedCopyIsKnownByItsNoteWhereTheDiskKeepsNoMark) {
    if (!probe_heic_support())
        GTEST_SKIP() << "no HEIC decoding here";
    const std::string heic = small_heic();
    if (heic.empty())
        GTEST_SKIP() << "no HEIC encoding here";
    RenameFixture f;
    put_file(f.folder() / "IMG_0001.HEIC", heic, kT);
    put_file(f.folder() / "IMG_0002.JPG", "a jpeg", kT + 60);
    open_and_scan(f);
    prepare(f);
    ApplyJob job;
    {
        auto session = f.state().rename.lock();
        job.folder = (*session)->folder;
        job.input.renames = (*session)->plan->renames;
        job.options.convert = (*session)->plan->conversions;
    }
    job.mode = ApplyMode::copy;
    job.options.copy_mode = true;
    struct Cut {};
    const stdfs::path jpeg = f.folder() / "renomeados" / "20231114_221320.jpg";
    ApplyHooks hooks;
    // Cut at the first entry written once the JPEG is there (its conversion runs on a worker, so
    // how many entries come before it depends on the machine's load).
    hooks.before_entry = [&] {
        if (stdfs::exists(jpeg))
            throw Cut{};
    };
    EXPECT_THROW(carry_out_apply(f.folder(), job, {}, hooks), Cut);
    ASSERT_TRUE(stdfs::exists(jpeg));
    remove_renamed_stamp(jpeg);
    put_file(jpeg, qvx::testing_support::read_file(jpeg), kT + 999);  // another time

    open_and_scan(f);
    prepare(f);
    const Json again = apply(f, {{"mode", "copy"}, {"deleteConvertedOriginals", false}});
    EXPECT_EQ(again["summary"]["errors"], Json::array());
    EXPECT_EQ(again["summary"]["converted"], 1);
}

TEST(Roads, ACopyRunCutShortIsFinishedInItsOwnMode) {
    Files one_run;
    {
        RenameFixture f;
        make_photos(f.folder(), kFirst);
        open_and_scan(f);
        prepare(f, {{"convertHeic", false}});
        apply(f, {{"mode", "copy"}});
        one_run = contents(f.folder());
    }
    RenameFixture f;
    make_photos(f.folder(), kFirst);
    open_and_scan(f);
    prepare(f, {{"convertHeic", false}});
    f.state().stopping.store(true);  // the program ends during the copies
    apply(f, {{"mode", "copy"}});
    f.state().stopping.store(false);  // the next start

    const Json review = open_and_scan(f);
    EXPECT_TRUE(review.is_object());
    prepare(f, {{"convertHeic", false}});
    // In place, the cut run's copies would be left to nothing: refused, saying what to do.
    const host::Answer refused = f.invoke("qvx_rename_apply", {{"mode", "rename"}});
    ASSERT_FALSE(refused.ok);
    EXPECT_EQ(refused.value["code"], "busy");
    EXPECT_NE(refused.value["message"].get<std::string>().find("Copiar primeiro, para conferir"),
              std::string::npos);
    EXPECT_EQ(names_of(contents(f.folder())), names_of([&] {
                  Files originals;
                  for (const auto& [name, time] : kFirst)
                      originals[name] = "";
                  return originals;
              }()));

    // Finished in its own mode, it ends as one run; after its undo a rename in place goes.
    apply(f, {{"mode", "copy"}});
    Files finished = contents(f.folder());
    finished.erase(std::string(kRunRecordName));
    one_run.erase(std::string(kRunRecordName));
    EXPECT_EQ(finished, one_run);
    ok_value(f, "qvx_rename_undo");
    open_and_scan(f);
    prepare(f, {{"convertHeic", false}});
    const Json renamed = apply(f, {{"mode", "rename"}});
    EXPECT_EQ(renamed["summary"]["renamed"], 3);
}

}  // namespace
}  // namespace qvx::folder_rename
