/*
 * Runs the apply command end to end through the fixture: a folder is filled, scanned and planned,
 * then the command is invoked and its answer, the folder's contents and the activity log are
 * compared. The first tests cover refusals, which must leave the log empty, and the forms the
 * arguments may take. The later ones cover how clash answers and the settings for HEIC originals
 * shape the run. Those that convert are skipped where HEIC cannot be decoded.
 */
#include "app/rename/apply_cmd.hpp"

#include <gtest/gtest.h>

#include "app/rename/heic_convert.hpp"
#include "app/rename/testing/flow_folder.hpp"
#include "app/shell/jobs.hpp"

namespace qvx::folder_rename {
namespace {

using namespace testing_support;

// The activity start line of the last apply, without its time.
std::string start_line(RenameFixture& f) {
    // The lines are reversed in a copy, so the first match is the newest one. The lambda returns
    // the vector by value and the loop keeps it alive.
    for (const std::string& line : [&] {
             auto lines = f.activity_lines();
             std::reverse(lines.begin(), lines.end());
             return lines;
         }())
        if (line.starts_with("[INFO] início: "))
            return line;
    // With no start line the result is empty, so a comparison in a test fails with a readable
    // message.
    return {};
}

// Walks one session through its stages: no folder, folder opened, scanned, planned, and plan
// dropped by a review change.
TEST(RenameApply, RefusesWithoutAScanOrAPlan) {
    RenameFixture f;
    const Json no_scan = {{"code", "noScan"}, {"message", "Nenhuma pasta foi analisada ainda."}};
    EXPECT_EQ(f.invoke("qvx_rename_apply", {{"mode", "rename"}}).value, no_scan);
    put_file(f.folder() / "a.jpg", "a", kT);
    ASSERT_TRUE(f.invoke("qvx_folder_open", {{"folder", f.folder().string()}}).ok);
    // An opened folder without a scan gets the same answer as no folder at all.
    EXPECT_EQ(f.invoke("qvx_rename_apply", {{"mode", "rename"}}).value, no_scan);
    open_and_scan(f);
    EXPECT_EQ(f.invoke("qvx_rename_apply", {{"mode", "copy"}}).value,
              Json({{"code", "noPlan"}, {"message", "O plano ainda não foi preparado."}}));
    prepare(f);
    f.invoke("qvx_review_set_checked", {{"names", {"a.jpg"}}, {"checked", true}});
    EXPECT_EQ(f.invoke("qvx_rename_apply", {{"mode", "copy"}}).value["code"], "noPlan")
        << "a review change drops the plan";
    // The start line is written only after the session has passed its checks and the slot is
    // claimed, so none of these refusals leaves one.
    EXPECT_TRUE(f.activity_lines().empty());
}

TEST(RenameApply, IsBusyWhileAnotherJobRunsAndWritesNoLine) {
    RenameFixture f;
    put_file(f.folder() / "a.jpg", "a", kT);
    open_and_scan(f);
    prepare(f);
    // The test takes the slot itself in place of a real download. The plan is ready, so the slot
    // is the only thing that can refuse the apply.
    auto job = shell::claim_job(f.state().jobs, shell::kDownloadJob);
    ASSERT_TRUE(job);
    EXPECT_EQ(f.invoke("qvx_rename_apply", {{"mode", "rename"}}).value["code"], "busy");
    shell::finish_job(f.state().jobs, job->id);
    EXPECT_TRUE(f.activity_lines().empty());
    // The original name is still there: the refused apply renamed nothing.
    EXPECT_TRUE(stdfs::exists(f.folder() / "a.jpg"));
}

// Refused forms come first and the accepted ones last, on the same session, which also shows that
// a refusal does not use up the plan.
TEST(RenameApply, ArgumentForms) {
    RenameFixture f;
    put_file(f.folder() / "a.jpg", "a", kT);
    open_and_scan(f);
    prepare(f);
    const std::string head = "invalid args `resolutions` for command `qvx_rename_apply`: ";
    // Each row pairs a bad `resolutions` value with the cause expected after the common head. The
    // rows go from a wrong resolution (value where null belongs, no key, two keys, wrong case) to
    // a wrong record (missing field, three elements, a bare string, a number as name) and end with
    // a value that is no list.
    const std::pair<Json, std::string> refused[] = {
        {Json::array({{{"old", "a.jpg"}, {"resolution", {{"keepExisting", 1}}}}}),
         "invalid type: integer `1`, expected unit variant"},
        {Json::array({{{"old", "a.jpg"}, {"resolution", Json::object()}}}),
         "invalid value: map with 0 entries, expected map with a single key"},
        {Json::array({{{"old", "a.jpg"},
                       {"resolution", {{"keepBoth", nullptr}, {"keepIncoming", nullptr}}}}}),
         "invalid value: map with 2 entries, expected map with a single key"},
        {Json::array({{{"old", "a.jpg"}, {"resolution", "KeepBoth"}}}),
         "unknown variant `KeepBoth`, expected one of `keepExisting`, `keepIncoming`, "
         "`keepBoth`"},
        {Json::array({{{"old", "a.jpg"}}}), "missing field `resolution`"},
        {Json::array({Json::array({"a.jpg", "keepBoth", "x"})}),
         "invalid length 3, expected struct ResolutionArg with 2 elements"},
        {Json::array({"a.jpg"}), "invalid type: string \"a.jpg\", expected struct ResolutionArg"},
        {Json::array({{{"old", 7}, {"resolution", "keepBoth"}}}),
         "invalid type: integer `7`, expected a string"},
        {"keepBoth", "invalid type: string \"keepBoth\", expected a sequence"},
    };
    for (const auto& [value, cause] : refused) {
        // The mode is valid here, so the error can only come from `resolutions`; `mode` is decoded
        // first and would otherwise be the one reported.
        const host::Answer answer =
            f.invoke("qvx_rename_apply", {{"mode", "copy"}, {"resolutions", value}});
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, Json(head + cause)) << value;
    }
    EXPECT_EQ(f.invoke("qvx_rename_apply", {{"mode", "move"}}).value,
              Json("invalid args `mode` for command `qvx_rename_apply`: unknown variant `move`, "
                   "expected one of `rename`, `copy`"));
    EXPECT_EQ(f.invoke("qvx_rename_apply", Json::object()).value,
              Json("invalid args `mode` for command `qvx_rename_apply`: command qvx_rename_apply "
                   "missing required key mode"));
    EXPECT_TRUE(f.activity_lines().empty());
    // No log file means that no run was begun by the refused requests.
    EXPECT_FALSE(stdfs::exists(f.folder() / "_rename_log.csv"));

    // The accepted forms: a one-key object for a member, a pair as an array, extra keys.
    const Json done = apply(f, {{"mode", {{"copy", nullptr}}},
                                {"resolutions",
                                 {Json::array({"a.jpg", {{"keepExisting", nullptr}}}),
                                  {{"old", "b.jpg"}, {"resolution", "keepBoth"}, {"x", 1}}}},
                                {"deleteConvertedOriginals", nullptr}});
    // The answer for "b.jpg", a file the folder does not hold, does no harm, and a null
    // `deleteConvertedOriginals` counts as not given.
    EXPECT_EQ(done["summary"]["mode"], "copy");
}

TEST(RenameApply, TheLaterAnswerForANameCountsAndOthersAreIgnored) {
    RenameFixture f;
    ASSERT_TRUE(make_flow_folder(f.folder()));
    open_and_scan(f);
    prepare(f, {{"convertHeic", false}});
    // IMG_0006.JPG is answered twice, keepIncoming and then keepExisting, with an answer for
    // another file between them. The second must win: had the first counted, the target would hold
    // the incoming bytes instead of "existing".
    const Json done = apply(f, {{"mode", "rename"},
                                {"resolutions",
                                 {{{"old", "IMG_0006.JPG"}, {"resolution", "keepIncoming"}},
                                  {{"old", "IMG_0001.JPG"}, {"resolution", "keepExisting"}},
                                  {{"old", "IMG_0006.JPG"}, {"resolution", "keepExisting"}}}}});
    EXPECT_EQ(done["summary"]["renamed"], 5);
    const auto after = contents(f.folder());
    EXPECT_EQ(after.at("20231114_222000.jpg"), "existing");
    EXPECT_EQ(after.count("IMG_0006.JPG"), 0u) << "keepExisting gives the incoming file up";
    EXPECT_EQ(after.at("20231114_221320.jpg"), "live still") << "no clash, answer ignored";
}

TEST(RenameApply, DeletingConvertedOriginalsFollowsTheSettingsWhenNotGiven) {
    if (!probe_heic_support())
        GTEST_SKIP() << "no HEIC decoding here";
    struct Case {
        shell::HeicPolicy policy;
        std::optional<bool> given;
        const char* text;
    };
    // The delete setting is on in every row, so only the policy and the argument vary. Without an
    // argument, `keep` keeps the original while `ask` and `convert` delete it; the last two rows
    // show the argument overriding the policy both ways.
    const Case cases[] = {
        {shell::HeicPolicy::keep, std::nullopt, "1 foto(s), mantendo o HEIC original"},
        {shell::HeicPolicy::ask, std::nullopt, "1 foto(s), apagando o HEIC original"},
        {shell::HeicPolicy::convert, std::nullopt, "1 foto(s), apagando o HEIC original"},
        {shell::HeicPolicy::keep, true, "1 foto(s), apagando o HEIC original"},
        {shell::HeicPolicy::convert, false, "1 foto(s), mantendo o HEIC original"},
    };
    // A new fixture for each row, since a plan that has been applied is refused until it is
    // undone.
    for (const Case& c : cases) {
        RenameFixture f;
        put_file(f.folder() / "IMG_0004.HEIC", small_heic(), kT);
        f.state().settings.with([&](shell::Settings& s) {
            s.heic_conversion = c.policy;
            s.delete_heic_after_conversion = true;
            // Differs on purpose from the "none" the plan is prepared with below: the start line
            // must show byYear, the value from the settings.
            s.folder_organization = OrganizationMode::by_year;
        });
        open_and_scan(f);
        prepare(f, {{"convertHeic", true}, {"organization", "none"}});
        Json args = {{"mode", "copy"}};
        // The key is left out rather than sent as null when the row gives no value.
        if (c.given)
            args["deleteConvertedOriginals"] = *c.given;
        const Json done = apply(f, args);
        EXPECT_EQ(done["summary"]["converted"], 1);
        // The line says what was asked for, so it can read "apagando" although a copy run leaves
        // the original in place.
        EXPECT_EQ(start_line(f),
                  "[INFO] início: renomear arquivos de uma pasta do computador · origem: " +
                      f.folder().string() + " · destino: " + (f.folder() / "renomeados").string() +
                      " · modo: cópia para subpasta · arquivos: 1 · converter HEIC para JPG: " +
                      c.text + " · organizar em subpastas: byYear")
            << static_cast<int>(c.policy);
        EXPECT_TRUE(stdfs::exists(f.folder() / "IMG_0004.HEIC")) << "copy mode deletes nothing";
    }
}

TEST(RenameApply, AHeicKeptOutByKeepExistingIsNotConverted) {
    if (!probe_heic_support())
        GTEST_SKIP() << "no HEIC decoding here";
    RenameFixture f;
    // The first photo's time gives the name 20231114_221320.jpg, which is already taken by the
    // file written below; the second is one second later and finds its name free. So exactly one
    // clash is expected.
    put_file(f.folder() / "IMG_0004.HEIC", small_heic(), kT);
    put_file(f.folder() / "IMG_0007.HEIC", small_heic(), kT + 1);
    put_file(f.folder() / "20231114_221320.jpg", "there before", kT);
    write_renamed_stamp(f.folder() / "20231114_221320.jpg");
    open_and_scan(f);
    const Json plan = prepare(f, {{"convertHeic", true}});
    // The plan still counts both conversions, because the clash is answered only when the apply
    // runs.
    EXPECT_EQ(plan["conversionCount"], 2);
    ASSERT_EQ(plan["duplicates"].size(), 1u);
    EXPECT_EQ(plan["duplicates"][0]["old"], "IMG_0004.HEIC");
    const Json done =
        apply(f, {{"mode", "rename"},
                  {"resolutions", Json::array({Json::array({"IMG_0004.HEIC", "keepExisting"})})},
                  {"deleteConvertedOriginals", false}});
    EXPECT_EQ(done["summary"]["converted"], 1);
    // Both counts drop to 1: the file given up leaves the renames, and with them the conversions.
    EXPECT_NE(start_line(f).find(" · modo: direto · arquivos: 1 · converter HEIC para JPG: 1 "
                                 "foto(s), mantendo o HEIC original · organizar em subpastas: "
                                 "none"),
              std::string::npos)
        << start_line(f);
    // The file that was there first keeps its bytes.
    EXPECT_EQ(contents(f.folder()).at("20231114_221320.jpg"), "there before");
}

}  // namespace
}  // namespace qvx::folder_rename
