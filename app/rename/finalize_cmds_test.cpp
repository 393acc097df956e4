/*
 * Applies a copy-mode rename in a fixture folder, blocks one copy's final name, then finalises and
 * checks both the reply and the files on disk. One blocked copy must lose no bytes and must not
 * hold back the others.
 */
#include "app/rename/finalize_cmds.hpp"

#include <gtest/gtest.h>

#include "app/rename/heic_convert.hpp"
#include "app/rename/testing/flow_folder.hpp"
#include "app/shell/language.hpp"

namespace qvx::folder_rename {
namespace {

using namespace testing_support;

TEST(FinalizeCommand, ACopyThatCannotMoveInKeepsItsOriginalAndTheReplySaysSo) {
    if (!probe_heic_support())
        GTEST_SKIP() << "no HEIC decoding here";
    // The messages compared below are in Portuguese, so the language is fixed before any command
    // runs.
    shell::override_ui_language(false);
    RenameFixture f;
    ASSERT_TRUE(make_flow_folder(f.folder()));
    open_and_scan(f);
    prepare(f, {{"convertHeic", false}});
    apply(f, {{"mode", "copy"}});

    // Something takes the final name of one copy after the run.
    std::string name;
    // Finding the copy by its bytes, those of IMG_0002.JPG, avoids assuming which name the run
    // gave it.
    for (const auto& [rel, bytes] : contents(f.folder()))
        if (rel.starts_with("renomeados/") && bytes == "burst 1")
            name = rel.substr(std::string("renomeados/").size());
    ASSERT_FALSE(name.empty());
    put_file(f.folder() / name, "meanwhile", kT);

    const Json report = ok_value(f, "qvx_rename_finalize_copy");
    // The folder's own clash (an unanswered copy of the taken 20231114_222000.jpg) follows.
    ASSERT_EQ(report["errors"].size(), 4u) << report;
    // Order matters here: the failed promotion comes first, then the original kept because of it.
    EXPECT_EQ(report["errors"][0],
              Json({{"op", "promote"},
                    {"path", name},
                    {"message", "promover " + name + ": já existe na pasta"}}));
    EXPECT_EQ(report["errors"][1],
              Json({{"op", "deleteSource"},
                    {"path", "IMG_0002.JPG"},
                    {"message", "apagar IMG_0002.JPG: mantido, a cópia não foi promovida"}}));
    const auto after = contents(f.folder());
    EXPECT_EQ(after.at("IMG_0002.JPG"), "burst 1");
    EXPECT_EQ(after.at(name), "meanwhile");
    // The blocked copy stays in the copy folder, and the file holding its name is not overwritten.
    EXPECT_EQ(after.at("renomeados/" + name), "burst 1");
    EXPECT_FALSE(after.contains("IMG_0003.JPG")) << "the other copies were finalised";
}

}  // namespace
}  // namespace qvx::folder_rename
