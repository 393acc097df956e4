/*
 * Checks the layout reader with tables of JSON texts, one for values it accepts and one for
 * refusals, and then checks two commands that take the layout as an argument. The tables call
 * `read_external_copy_layout` directly and so compare the bare reason; the command test goes
 * through the fixture and sees that reason inside the full argument error. Messages are compared
 * whole, so any change of wording or of name order in the reader's tables shows up here.
 */
#include "app/external/copy_layout_arg.hpp"

#include <gtest/gtest.h>

#include "app/external/testing/drive_fixture.hpp"

namespace qvx::external {
namespace {

using Json = host::Json;
using Type = ExternalCopyLayout::Type;

TEST(CopyLayoutArgument, AcceptedForms) {
    struct Case {
        const char* json;
        // Rows that give only a type leave `organization` at its default, as the reader does for
        // layouts without content.
        ExternalCopyLayout want;
    };
    // The rows cover the choices that are easy to lose in a change: null content for a layout that
    // needs none, a one-key object in place of a name, an extra key, "organization" written before
    // "type", and the two-element array. "none" is a real mode, distinct from leaving the
    // organization out.
    const Case cases[] = {
        {R"({"type": "flat"})", {Type::flat}},
        {R"({"type": "flat", "organization": null})", {Type::flat}},
        {R"(["flat", null])", {Type::flat}},
        {R"({"type": "mirrorSource"})", {Type::mirror_source}},
        {R"({"type": {"mirrorSource": null}})", {Type::mirror_source}},
        {R"({"type": "byDate", "organization": "byYearMonth", "note": 1})",
         {Type::by_date, OrganizationMode::by_year_month}},
        {R"({"organization": "byDay", "type": "byDate"})",
         {Type::by_date, OrganizationMode::by_day}},
        {R"({"type": "byDate", "organization": "none"})", {Type::by_date, OrganizationMode::none}},
        {R"({"type": "byDate", "organization": {"byYear": null}})",
         {Type::by_date, OrganizationMode::by_year}},
        {R"(["byDate", "byYearMonthDay"])", {Type::by_date, OrganizationMode::by_year_month_day}},
    };
    for (const Case& c : cases) {
        const auto got = read_external_copy_layout(Json::parse(c.json));
        // Must come before `*got`, which has no value to read after a refusal. It also ends the
        // whole test, so later rows do not run once one is refused.
        ASSERT_TRUE(got) << c.json << ": " << got.error();
        EXPECT_EQ(*got, c.want) << c.json;
    }
}

TEST(CopyLayoutArgument, RefusalsInTheReadersWords) {
    struct Case {
        const char* json;
        const char* reason;
    };
    // Several rows fix where a check happens, not just its text. {"type": {}} and the two-key
    // object share one message because only the key count is tested; ["byDate"] fails on its
    // length although its name is valid; ["byDate", "byDay", 0] fails only after the first two
    // elements have been read successfully.
    const Case cases[] = {
        {R"("flat")",
         "invalid type: string \"flat\", expected adjacently tagged enum ExternalCopyLayout"},
        {"null", "invalid type: null, expected adjacently tagged enum ExternalCopyLayout"},
        {R"({"organization": "byDay"})", "missing field `type`"},
        {R"({"type": "Flat"})",
         "unknown variant `Flat`, expected one of `flat`, `mirrorSource`, `byDate`"},
        {R"({"type": {}})", "invalid value: map, expected map with a single key"},
        {R"({"type": {"flat": null, "byDate": null}})",
         "invalid value: map, expected map with a single key"},
        {R"({"type": 3})", "invalid type: integer `3`, expected string or map"},
        {R"({"type": {"mirrorSource": 1}})", "invalid type: integer `1`, expected unit"},
        {R"({"type": "flat", "organization": "byDay"})",
         "invalid type: string \"byDay\", expected unit variant ExternalCopyLayout::Flat"},
        {R"({"type": "mirrorSource", "organization": 0})",
         "invalid type: integer `0`, expected unit variant ExternalCopyLayout::MirrorSource"},
        {R"({"type": "byDate"})", "missing field `organization`"},
        {R"({"type": "byDate", "organization": "weekly"})",
         "unknown variant `weekly`, expected one of `none`, `byDay`, `byMonth`, `byMonthDay`, "
         "`byYear`, `byYearMonth`, `byYearMonthDay`"},
        {R"({"type": "byDate", "organization": [1]})",
         "invalid type: sequence, expected string or map"},
        {"[]", "invalid length 0, expected adjacently tagged enum ExternalCopyLayout"},
        {R"([true, null])", "invalid type: boolean `true`, expected variant identifier"},
        {R"(["byDate"])", "invalid length 1, expected adjacently tagged enum ExternalCopyLayout"},
        {R"(["byDate", "byDay", 0])", "invalid length 3, expected fewer elements in array"},
        {R"(["sideways", null])",
         "unknown variant `sideways`, expected one of `flat`, `mirrorSource`, `byDate`"},
    };
    for (const Case& c : cases) {
        const auto got = read_external_copy_layout(Json::parse(c.json));
        // Guards the next line: `error()` may only be read when there is no value.
        ASSERT_FALSE(got) << c.json;
        EXPECT_EQ(got.error(), c.reason) << c.json;
    }
}

TEST(CopyLayoutArgument, TheCommandsRefuseBeforeTouchingAnything) {
    // Nothing is scanned and no file is made; the replies below are expected from the arguments
    // alone.
    testing_support::DriveFixture f;
    // The layout here is the object {"a": 1}. Its unknown key is ignored, so the reason is the
    // absent `type`, prefixed with the argument and the command.
    EXPECT_EQ(f.invoke("qvx_external_check",
                       {{"ids", Json::array()}, {"destination", "/x"}, {"layout", {{"a", 1}}}})
                  .value,
              Json("invalid args `layout` for command `qvx_external_check`: missing field `type`"));
    // With no layout key at all, the reader is never reached. The command name appears twice
    // because the reason itself contains it and the argument error adds it again.
    EXPECT_EQ(f.invoke("qvx_external_copy", {{"ids", Json::array()}, {"destination", "/x"}}).value,
              Json("invalid args `layout` for command `qvx_external_copy`: command "
                   "qvx_external_copy missing required key layout"));
    // The arguments are read in order: a bad `ids` is reported before a bad layout.
    EXPECT_EQ(f.invoke("qvx_external_check", {{"ids", "a"}, {"layout", 1}}).value,
              Json("invalid args `ids` for command `qvx_external_check`: invalid type: string "
                   "\"a\", expected a sequence"));
}

}  // namespace
}  // namespace qvx::external
