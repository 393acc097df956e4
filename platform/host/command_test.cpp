/*
 * Checks the reply channel on its own, then through the headless host, which takes calls and
 * window requests without a desktop. The sinks append to a vector, so the number of answers is
 * checked as well as their content.
 */
#include "platform/host/command.hpp"

#include <gtest/gtest.h>

#include "platform/host/headless.hpp"

namespace qvx::host {
namespace {

TEST(Reply, AnswersOnceAndRejectsWhenDroppedUnanswered) {
    std::vector<Answer> got;
    {
        // Both objects are destroyed at the end of this block, so the single answer counted below
        // also shows that neither the moved-from reply nor the answered one sends a second.
        Reply reply([&](Answer a) { got.push_back(std::move(a)); }, "qvx_x");
        Reply moved = std::move(reply);
        moved.resolve(Json(1));
        moved.reject(Json("late"));
        EXPECT_TRUE(moved.answered());
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].ok);

    got.clear();
    {
        Reply dropped([&](Answer a) { got.push_back(std::move(a)); }, "qvx_y");
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].ok);
    EXPECT_EQ(got[0].value, Json("command qvx_y ended without an answer"));
}

TEST(HeadlessHost, UnknownCommandsAreRefusedWithTheHostsText) {
    HeadlessHost host;
    // The handler returns false before touching the reply, which leaves it to the host to refuse
    // the call.
    host.set_callbacks({.on_command = [](CommandRequest& r) {
        if (r.name != "qvx_known")
            return false;
        r.reply.resolve(Json(nullptr));
        return true;
    }});
    const Answer known = host.invoke("qvx_known");
    EXPECT_TRUE(known.ok);
    const Answer unknown = host.invoke("qvx_nope");
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.value, Json("Command qvx_nope not found"));
    // The refused call is in the journal as well as the answered one.
    ASSERT_EQ(host.journal().size(), 2u);
}

TEST(HeadlessHost, RecordsWindowAutostartAndScriptedDialogs) {
    HeadlessHost host;
    ASSERT_TRUE(host.window_request(WindowRequest::show));
    ASSERT_TRUE(host.window_request(WindowRequest::focus));
    EXPECT_TRUE(host.window().visible);
    EXPECT_TRUE(host.window().focused);
    ASSERT_TRUE(host.window_request(WindowRequest::hide));
    EXPECT_FALSE(*host.window_query(WindowQuery::visible));

    // With the fault set, enabling returns that text and the state stays off.
    host.set_faults({.autostart_change = "refused"});
    EXPECT_EQ(host.autostart_enable().error(), "refused");
    EXPECT_FALSE(host.autostart_enabled());

    // One answer is scripted for two dialogs: the first takes it, the second gets nullopt as a
    // cancelled dialog would, and both are recorded as shown.
    host.script_dialog_answer("/tmp/x");
    EXPECT_EQ(host.pick_folder({}), "/tmp/x");
    EXPECT_EQ(host.pick_folder({}), std::nullopt);
    EXPECT_EQ(host.dialogs_shown().size(), 2u);
}

}  // namespace
}  // namespace qvx::host
