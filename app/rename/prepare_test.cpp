/*
 * Checks how a rename is prepared, both through the command as a page sends it and through the two
 * helpers that list sub-folders and add up copy sizes. The command tests build a folder, scan it,
 * then prepare, because a prepare without a scan is refused. They read the JSON answer and also
 * lock the session to see the plan that was kept there. Session state lasts from one prepare to
 * the next within a test, so the order of the calls matters.
 */
#include "app/rename/prepare.hpp"

#include <gtest/gtest.h>

#include "app/rename/heic_convert.hpp"
#include "app/rename/testing/flow_folder.hpp"
#include "app/shell/language.hpp"

namespace qvx::folder_rename {
namespace {

using namespace testing_support;

TEST(RenamePrepare, AnswersThePlanAndKeepsIt) {
    RenameFixture f;
    ASSERT_TRUE(make_flow_folder(f.folder()));
    EXPECT_EQ(f.invoke("qvx_rename_prepare", {{"convertHeic", false}}).value["code"], "noScan");
    open_and_scan(f);
    const Json plan = prepare(f, {{"convertHeic", false}});
    EXPECT_EQ(plan["renameCount"], 6);
    EXPECT_EQ(plan["conversionCount"], 0);
    EXPECT_EQ(plan["junkCount"], 2);
    EXPECT_EQ(plan["subfolders"], Json::array());
    EXPECT_EQ(plan["copySubfolder"], "renomeados");
    // The six sources: 10 + 7 + 7 + the HEIC + 6 + 8 bytes.
    const std::uint64_t heic = stdfs::file_size(f.folder() / "IMG_0004.HEIC");
    EXPECT_EQ(plan["copyEstimate"]["requiredBytes"], 38 + heic);
    EXPECT_TRUE(plan["copyEstimate"]["availableBytes"].is_number_unsigned());
    EXPECT_EQ(plan["copyEstimate"]["fits"], true);
    // This lock is held to the end of the test. A prepare sent after this point would wait for it,
    // as the command takes the same lock.
    auto session = f.state().rename.lock();
    ASSERT_TRUE((*session)->plan);
    EXPECT_EQ((*session)->plan->renames.size(), 6u);
}

TEST(RenamePrepare, OrganisationPrefixAndConversionChoices) {
    RenameFixture f;
    shell::override_ui_language(true);
    ASSERT_TRUE(make_flow_folder(f.folder()));
    // The stored setting applies only when a prepare names no organisation, as in the first call
    // below.
    f.state().settings.with(
        [](shell::Settings& s) { s.folder_organization = OrganizationMode::by_year; });
    open_and_scan(f);
    // The lock lasts for this one expression and the name is returned as a copy, so the next
    // prepare can take the lock.
    auto first_new = [&] { return (*f.state().rename.lock())->plan->renames.at(0).new_name; };

    Json plan = prepare(f, {{"convertHeic", false}});
    EXPECT_EQ(plan["subfolders"], Json({"2023"}));
    EXPECT_EQ(plan["copySubfolder"], "renamed");
    EXPECT_EQ(first_new(), "2023/20231114_221320.jpg");
    plan = prepare(f, {{"convertHeic", false}, {"organization", "none"}, {"prefix", "Trip"}});
    EXPECT_EQ(plan["subfolders"], Json::array());
    EXPECT_EQ(first_new(), "Trip_20231114_221320.jpg");
    // The prefix is kept in the session but the organisation is not: each call takes its own
    // argument or falls back to the setting.
    plan = prepare(f, {{"convertHeic", false}, {"organization", {{"byMonth", nullptr}}}});
    EXPECT_EQ(plan["subfolders"], Json({"2023-11"}));
    EXPECT_EQ(first_new(), "2023-11/Trip_20231114_221320.jpg") << "an absent prefix is kept";
    prepare(f, {{"convertHeic", false}, {"organization", "none"}, {"prefix", ""}});
    EXPECT_EQ(first_new(), "20231114_221320.jpg") << "an empty prefix clears it";
    EXPECT_EQ((*f.state().rename.lock())->prefix, "");

    // Without a HEIC converter on the machine, prepare plans no conversion instead of failing, so
    // the expected count depends on the probe.
    plan = prepare(f, {{"convertHeic", true}, {"organization", nullptr}, {"prefix", nullptr}});
    EXPECT_EQ(plan["conversionCount"], probe_heic_support() ? 1 : 0);

    // Arguments are decoded before the plan is built, so a bad one leaves the session's plan as it
    // was.
    const host::Answer bad =
        f.invoke("qvx_rename_prepare", {{"convertHeic", true}, {"organization", "yearly"}});
    EXPECT_EQ(bad.value,
              Json("invalid args `organization` for command `qvx_rename_prepare`: unknown "
                   "variant `yearly`, expected one of `none`, `byDay`, `byMonth`, "
                   "`byMonthDay`, `byYear`, `byYearMonth`, `byYearMonthDay`"));
    EXPECT_EQ(f.invoke("qvx_rename_prepare", {{"convertHeic", "yes"}}).value,
              Json("invalid args `convertHeic` for command `qvx_rename_prepare`: invalid type: "
                   "string \"yes\", expected a boolean"));
}

TEST(RenamePrepare, AnEmptyPlanAndVanishedSources) {
    RenameFixture f;
    put_file(f.folder() / "a.jpg", "12345", kT);
    put_file(f.folder() / "b.jpg", "123", kT + 1);
    open_and_scan(f);
    // The file goes after the scan, so its rename is still planned. Sizes are read from disk
    // during prepare, and only the 5 bytes of a.jpg count.
    stdfs::remove(f.folder() / "b.jpg");
    EXPECT_EQ(prepare(f, {{"convertHeic", false}})["copyEstimate"]["requiredBytes"], 5);

    f.invoke("qvx_review_set_category", {{"category", "renames"}, {"checked", false}});
    const Json plan = prepare(f, {{"convertHeic", false}});
    EXPECT_EQ(plan["renameCount"], 0);
    EXPECT_EQ(plan["duplicates"], Json::array());
    EXPECT_EQ(plan["copyEstimate"]["requiredBytes"], 0);
    EXPECT_EQ(plan["copyEstimate"]["fits"], true);
}

TEST(PlanSubfolders, DistinctSortedAndAtMostFive) {
    const std::vector<RenamePair> renames = {
        {"a.jpg", "2024/06/x.jpg"},       {"b.jpg", "2024/01/x.jpg"}, {"c.jpg", "2024/01/y.jpg"},
        {"d.jpg", "2023/12/x.jpg"},       {"e.jpg", "2024/03/x.jpg"}, {"f.jpg", "2024/02/x.jpg"},
        {"g.jpg", "2024/05/x.jpg"},       {"h.jpg", "top.jpg"},       {"sub/i.jpg", "sub/i2.jpg"},
        {"2024/0/j.jpg", "2024/0/j2.jpg"}};
    // Six distinct folders qualify. The cut comes after sorting, so 2024/06 is dropped although it
    // is listed first. Files that stay in their folder or go to the top add nothing.
    EXPECT_EQ(plan_subfolders(renames),
              (std::vector<std::string>{"2023/12", "2024/01", "2024/02", "2024/03", "2024/05"}));
    EXPECT_EQ(plan_subfolders({{"x/a.jpg", "x/b.jpg"}, {"a.jpg", "x/a.jpg"}}),
              std::vector<std::string>{"x"});
}

TEST(RequiredCopyBytes, CountsRegularFilesOnly) {
    qvx::testing_support::TempDir dir;
    put_file(dir.path() / "a.jpg", std::string(1000, 'a'));
    stdfs::create_directories(dir.path() / "folder.jpg");
    stdfs::create_symlink(dir.path() / "a.jpg", dir.path() / "link.jpg");
    // The file gives 1000 bytes and the link, being followed, another 1000. The directory and the
    // missing name are skipped without an error.
    EXPECT_EQ(required_copy_bytes(
                  dir.path(),
                  {{"a.jpg", "x"}, {"folder.jpg", "y"}, {"link.jpg", "z"}, {"gone.jpg", "w"}}),
              2000u);
}

}  // namespace
}  // namespace qvx::folder_rename
