// A page acts on a job's end the moment it hears of it: the done event of a rename job goes out
// once the job slot is free, so the next command sent on that event (applying after the scan,
// finalising or undoing after the apply) is never refused as busy.
#include <gtest/gtest.h>

#include <future>

#include "app/rename/testing/flow_folder.hpp"
#include "app/shell/jobs.hpp"
#include "app/shell/language.hpp"

namespace qvx::folder_rename {
namespace {

using namespace testing_support;

TEST(RenameJobEnd, TheCommandSentOnTheDoneEventIsNotRefusedAsBusy) {
    shell::override_ui_language(false);
    struct Case {
        const char* mode;
        const char* next;  // sent on "qvx://apply-done"
    };
    for (const Case c : {Case{"copy", "qvx_rename_finalize_copy"},
                         Case{"rename", "qvx_rename_undo"}, Case{"copy", "qvx_rename_undo"}}) {
        SCOPED_TRACE(std::string(c.mode) + " then " + c.next);
        RenameFixture f;
        put_file(f.folder() / "IMG_0001.JPG", "one", kT);
        put_file(f.folder() / "IMG_0002.JPG", "two", kT + 60);
        std::promise<bool> free_at_scan_done;
        std::promise<host::Answer> next_answer;
        f.hooked().set_hook([&](std::string_view event, const Json&) {
            if (event == kScanDoneEvent)
                free_at_scan_done.set_value(shell::ensure_no_job(f.state().jobs).has_value());
            else if (event == kApplyDoneEvent)
                next_answer.set_value(f.invoke(c.next));
        });
        open_and_scan(f);
        EXPECT_TRUE(free_at_scan_done.get_future().get());
        prepare(f, {{"convertHeic", false}});
        const host::Answer applied = f.invoke("qvx_rename_apply", {{"mode", c.mode}});
        ASSERT_TRUE(applied.ok) << applied.value;
        const host::Answer next = next_answer.get_future().get();
        EXPECT_TRUE(next.ok) << next.value;
        f.hooked().set_hook(nullptr);
        f.wait_slot_free();
    }
}

}  // namespace
}  // namespace qvx::folder_rename
