/*
 * Drives the review commands through the command interface against a real folder on disk and
 * checks their answers. Most tests fill the fixture's folder, run open and scan through the shared
 * helper, and then query or change the stored session, so they depend on that order: without a
 * session the commands answer "noScan". The same camera folder backs most cases, which is why the
 * same counts and names recur. The prefix preview is tested on its own, with no scan before it.
 */
#include "app/rename/review.hpp"

#include <gtest/gtest.h>

#include "app/rename/scan_job.hpp"
#include "app/rename/testing/rename_fixture.hpp"
#include "app/shell/language.hpp"

namespace qvx::folder_rename {
namespace {

namespace stdfs = std::filesystem;
using host::Json;
using testing_support::put_file;
using testing_support::RenameFixture;

// The expected names read this instant as UTC: kT gives 20231114_221320, kT + 60 gives
// 20231114_221420 and kT + 120 gives 20231114_221520. Changing it means changing the expected
// names below and the already-named file of the camera folder.
constexpr std::int64_t kT = 1'700'000'000;  // 2023-11-14 22:13:20 UTC

// A folder with something in every review list: a Live Photo pair, a burst of two shots in
// one second, a HEIC, a file without a date, a document out of scope and a file already named.
void make_camera_folder(const stdfs::path& dir) {
    // The still and the movie share a stem, which makes them a pair: the still is renamed and the
    // movie goes to the junk list.
    put_file(dir / "IMG_0001.JPG", "live still", kT);
    put_file(dir / "IMG_0001.MOV", "live movie", kT);
    // Equal times make these two want the same name, so they become 20231114_221420_1 and _2 and
    // count as one collision.
    put_file(dir / "IMG_0002.JPG", "burst 1", kT + 60);
    put_file(dir / "IMG_0003.JPG", "burst 2", kT + 60);
    put_file(dir / "IMG_0004.HEIC", "heic", kT + 120);
    put_file(dir / "notes.pdf", "doc", kT);
    // The name spells the file's own time: 22:13:20 plus 600 seconds is 22:23:20.
    put_file(dir / "20231114_222320.png", "named", kT + 600);
    stdfs::create_symlink(dir / "nowhere.jpg", dir / "broken.jpg");  // no date to be found
}

// Opens the fixture's folder, scans it and returns the review carried by the done event. Extra
// open arguments, such as alreadyConverted, go in through open_args; the folder is filled in here.
Json scan(RenameFixture& f, Json open_args = Json::object()) {
    open_args["folder"] = f.folder().string();
    EXPECT_TRUE(f.invoke("qvx_folder_open", open_args).ok);
    // Counted before the scan starts, so that the wait below ends on this scan's done event and
    // not on that of an earlier scan in the same fixture.
    const std::size_t before = f.payloads(kScanDoneEvent).size();
    // With only photos and videos asked for, notes.pdf falls out of scope.
    EXPECT_TRUE(f.invoke("qvx_folder_scan", {{"kinds", {"photo", "video"}}}).ok);
    return f.wait_done(kScanDoneEvent, before + 1)["review"];
}

Json error_of(const std::string& code, const std::string& message) {
    return Json{{"code", code}, {"message", message}};
}

Json rows(RenameFixture& f, Json args) {
    const host::Answer answer = f.invoke("qvx_review_list", std::move(args));
    EXPECT_TRUE(answer.ok) << answer.value;
    return answer.value;
}

// Works only for text columns such as "old" and "new", since each value is converted to
// std::string.
std::vector<std::string> field(const Json& list, const char* key) {
    std::vector<std::string> out;
    for (const Json& row : list)
        out.push_back(row[key]);
    return out;
}

TEST(Review, ReportsEveryCategoryAndTheSettings) {
    RenameFixture f;
    make_camera_folder(f.folder());
    // Set before the scan because the done event's review is built with the settings in force at
    // that moment.
    f.state().settings.with([](shell::Settings& s) {
        s.heic_conversion = shell::HeicPolicy::convert;
        s.delete_heic_after_conversion = true;
        s.folder_organization = shell::OrganizationMode::by_year_month;
        s.apply_mode = shell::ApplyModePreference::copy;
    });
    const Json review = scan(f);
    // The two suffixed files are also counted under renames. Without that overlap, 4 renames, 1
    // junk, 1 missing, 1 out of scope and 1 already in pattern make up the folder's 8 entries.
    // Comparing the whole dump also makes an added or dropped field fail the test.
    EXPECT_EQ(review.dump(), Json({{"folder", f.folder().string()},
                                   {"counts",
                                    {{"renames", 4},
                                     {"junk", 1},
                                     {"suffixed", 2},
                                     {"missing", 1},
                                     {"outOfScope", 1},
                                     {"alreadyRenamed", 0},
                                     {"alreadyInPattern", 1}}},
                                   {"checked", {{"renames", 4}, {"junk", 1}, {"suffixed", 2}}},
                                   {"collisions", 1},
                                   {"conversionCandidates", 1},
                                   {"heicPolicy", "convert"},
                                   {"deleteHeicAfterConversion", true},
                                   {"organization", "byYearMonth"},
                                   {"applyModePreference", "copy"},
                                   {"skipStamped", true},
                                   {"nothingToDo", false},
                                   {"lang", "pt-BR"}})
                                 .dump());

    // "keep" hides the deletion whatever its own setting says.
    f.state().settings.with(
        [](shell::Settings& s) { s.heic_conversion = shell::HeicPolicy::keep; });
    // No new scan is needed: the report is rebuilt from the stored scan and the current settings.
    EXPECT_EQ(f.invoke("qvx_review_get").value["deleteHeicAfterConversion"], false);
}

TEST(Review, RowsShowWhatEachFileBecomes) {
    RenameFixture f;
    make_camera_folder(f.folder());
    scan(f);
    const Json renames = rows(f, {{"category", "renames"}});
    EXPECT_EQ(field(renames, "old"), (std::vector<std::string>{"IMG_0001.JPG", "IMG_0002.JPG",
                                                               "IMG_0003.JPG", "IMG_0004.HEIC"}));
    EXPECT_EQ(field(renames, "new"),
              (std::vector<std::string>{"20231114_221320.jpg", "20231114_221420_1.jpg",
                                        "20231114_221420_2.jpg", "20231114_221520.heic"}));
    EXPECT_EQ(renames[0]["path"], (f.folder() / "IMG_0001.JPG").string());
    EXPECT_EQ(renames[0]["selectable"], true);
    // The conversion choice comes with the request and changes only the extension shown: the same
    // HEIC row ends in .heic without it.
    EXPECT_EQ(rows(f, {{"category", "renames"}, {"convertHeic", true}})[3]["new"],
              "20231114_221520.jpg");
    EXPECT_EQ(rows(f, {{"category", "suffixed"}, {"convertHeic", false}})[1]["new"],
              "20231114_221420_2.jpg");

    // The folder name follows the interface language when the rows are listed, not when the folder
    // was scanned: the same stored scan gives the English name after the switch below.
    EXPECT_EQ(rows(f, {{"category", "junk"}})[0]["new"], "_originais_livephoto/IMG_0001.MOV");
    shell::override_ui_language(true);
    EXPECT_EQ(rows(f, {{"category", {{"junk", nullptr}}}})[0]["new"],
              "_livephoto_originals/IMG_0001.MOV");

    // Rows of these lists have no new name and still report checked as true, so only selectable
    // tells that they cannot be toggled.
    for (const char* category : {"missing", "outOfScope", "alreadyInPattern"}) {
        const Json list = rows(f, {{"category", category}});
        ASSERT_EQ(list.size(), 1u) << category;
        EXPECT_EQ(list[0]["new"], "") << category;
        EXPECT_EQ(list[0]["checked"], true) << category;
        EXPECT_EQ(list[0]["selectable"], false) << category;
    }
    EXPECT_EQ(rows(f, {{"category", "alreadyRenamed"}}), Json::array());
}

TEST(Review, AConvertedHeicShowsItsPlannedName) {
    RenameFixture f;
    make_camera_folder(f.folder());
    // The list given on opening survives the scan, so the HEIC is no longer a candidate and keeps
    // .heic even when conversion is asked for.
    const Json review = scan(f, {{"alreadyConverted", {"IMG_0004.HEIC"}}});
    EXPECT_EQ(review["conversionCandidates"], 0);
    EXPECT_EQ(rows(f, {{"category", "renames"}, {"convertHeic", true}})[3]["new"],
              "20231114_221520.heic");
}

TEST(Review, UncheckingASuffixedNameLowersBothCountsAndDropsThePlan) {
    RenameFixture f;
    make_camera_folder(f.folder());
    scan(f);
    // Each lambda holds the session lock for its single expression only. The commands take the
    // same lock, so it must be free again before the next invoke.
    auto set_plan = [&] { (*f.state().rename.lock())->plan = RenamePlan{}; };
    auto has_plan = [&] { return (*f.state().rename.lock())->plan.has_value(); };

    set_plan();
    Json review =
        f.invoke("qvx_review_set_checked", {{"names", {"IMG_0002.JPG"}}, {"checked", false}}).value;
    // IMG_0002.JPG is in both lists and has one checked state, so renames falls from 4 to 3 and
    // suffixed from 2 to 1.
    EXPECT_EQ(review["checked"], Json({{"renames", 3}, {"junk", 1}, {"suffixed", 1}}));
    EXPECT_FALSE(has_plan());
    EXPECT_EQ(rows(f, {{"category", "suffixed"}})[0]["checked"], false);
    EXPECT_EQ(rows(f, {{"category", "renames"}})[1]["checked"], false);

    // Twice is the same as once; checking again restores both.
    review =
        f.invoke("qvx_review_set_checked", {{"names", {"IMG_0002.JPG"}}, {"checked", false}}).value;
    EXPECT_EQ(review["checked"]["renames"], 3);
    review =
        f.invoke("qvx_review_set_checked", {{"names", {"IMG_0002.JPG"}}, {"checked", true}}).value;
    EXPECT_EQ(review["checked"], Json({{"renames", 4}, {"junk", 1}, {"suffixed", 2}}));

    // Names that match nothing change nothing but still drop the plan.
    set_plan();
    review = f.invoke("qvx_review_set_checked",
                      {{"names", {"notes.pdf", "broken.jpg", "nothing.jpg"}}, {"checked", false}})
                 .value;
    EXPECT_EQ(review["checked"], Json({{"renames", 4}, {"junk", 1}, {"suffixed", 2}}));
    EXPECT_FALSE(has_plan());
    // Looks at the session itself: the ignored names must not be stored as unchecked, which the
    // counts alone would not show.
    EXPECT_TRUE((*f.state().rename.lock())->unchecked().empty());
}

TEST(Review, SetCategoryChecksOnlyTheSelectableLists) {
    RenameFixture f;
    make_camera_folder(f.folder());
    scan(f);
    EXPECT_EQ(
        f.invoke("qvx_review_set_category", {{"category", "missing"}, {"checked", false}}).value,
        error_of("invalidArgument", "Argumento inválido: category"));
    Json review =
        f.invoke("qvx_review_set_category", {{"category", "junk"}, {"checked", false}}).value;
    EXPECT_EQ(review["checked"], Json({{"renames", 4}, {"junk", 0}, {"suffixed", 2}}));
    review =
        f.invoke("qvx_review_set_category", {{"category", "suffixed"}, {"checked", false}}).value;
    // Both suffixed files are renames too, so clearing that list takes renames from 4 to 2.
    // Checking all renames below brings suffixed back to 2, while junk stays at 0 because its
    // movie is not a rename.
    EXPECT_EQ(review["checked"], Json({{"renames", 2}, {"junk", 0}, {"suffixed", 0}}));
    review =
        f.invoke("qvx_review_set_category", {{"category", "renames"}, {"checked", true}}).value;
    EXPECT_EQ(review["checked"], Json({{"renames", 4}, {"junk", 0}, {"suffixed", 2}}));

    // Without a session the category is not even looked at.
    (*f.state().rename.lock()).reset();
    EXPECT_EQ(f.invoke("qvx_review_set_category", {{"category", "missing"}, {"checked", true}})
                  .value["code"],
              "noScan");
}

TEST(Review, NothingToDoWhenNoRenameAndNoJunk) {
    RenameFixture f;
    put_file(f.folder() / "notes.pdf", "doc");
    // The name already matches the time kT, so the file needs no rename, and the PDF is out of
    // scope whatever its time.
    put_file(f.folder() / "20231114_221320.jpg", "named", kT);
    const Json review = scan(f);
    EXPECT_EQ(review["nothingToDo"], true);
    EXPECT_EQ(review["counts"]["alreadyInPattern"], 1);
}

TEST(Review, CategoryArgumentForms) {
    RenameFixture f;
    make_camera_folder(f.folder());
    scan(f);
    const std::string head = "invalid args `category` for command `qvx_review_list`: ";
    // An argument that cannot be decoded is answered with a plain string, unlike the code and
    // message object of a refused category. The cases cover an unknown name, a value that is not
    // null, no key, two keys and a wrong type.
    const std::pair<Json, std::string> refused[] = {
        {"Junk",
         "unknown variant `Junk`, expected one of `renames`, `junk`, `suffixed`, "
         "`missing`, `outOfScope`, `alreadyRenamed`, `alreadyInPattern`"},
        {{{"junk", 1}}, "invalid type: integer `1`, expected unit variant"},
        {Json::object(), "invalid value: map with 0 entries, expected map with a single key"},
        {{{"junk", nullptr}, {"renames", nullptr}},
         "invalid value: map with 2 entries, expected map with a single key"},
        {3, "invalid type: integer `3`, expected a string or a map with a single key"},
    };
    for (const auto& [value, cause] : refused) {
        const host::Answer answer = f.invoke("qvx_review_list", {{"category", value}});
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, Json(head + cause)) << value;
    }
    EXPECT_EQ(rows(f, {{"category", {{"renames", nullptr}}}}).size(), 4u);
}

TEST(PrefixExample, CleansThePrefixAndShowsAName) {
    RenameFixture f;
    // Punctuation such as ':' and '!' is dropped and outer spaces are trimmed, while inner spaces,
    // accents, '-' and '_' stay. The joining underscore appears only when something is left of the
    // prefix.
    const std::pair<const char*, Json> cases[] = {
        {"", {{"sanitized", ""}, {"example", "20260720_143015.jpg"}}},
        {"Trip: Rome!", {{"sanitized", "Trip Rome"}, {"example", "Trip Rome_20260720_143015.jpg"}}},
        {"   ", {{"sanitized", ""}, {"example", "20260720_143015.jpg"}}},
        {" Férias-2024_x ",
         {{"sanitized", "Férias-2024_x"}, {"example", "Férias-2024_x_20260720_143015.jpg"}}},
    };
    for (const auto& [prefix, expected] : cases) {
        const host::Answer answer = f.invoke("qvx_prefix_example", {{"prefix", prefix}});
        EXPECT_TRUE(answer.ok);
        EXPECT_EQ(answer.value.dump(), expected.dump()) << prefix;
    }
    EXPECT_FALSE(f.invoke("qvx_prefix_example").ok);
    // A text no name could hold is refused at once instead of holding the command loop.
    EXPECT_TRUE(f.invoke("qvx_prefix_example", {{"prefix", std::string(4096, 'a')}}).ok);
    // The two lengths only bracket the limit: 4096 bytes must pass and ten million must not.
    EXPECT_FALSE(f.invoke("qvx_prefix_example", {{"prefix", std::string(10'000'000, 'a')}}).ok);
}

}  // namespace
}  // namespace qvx::folder_rename
