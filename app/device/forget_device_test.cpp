/*
 * Runs the command through the whole application on a temporary folder and compares its answer,
 * the saved file and the history in memory. One test removes entries until none is left; the other
 * makes the save fail and expects both devices to survive.
 */
#include "app/device/forget_device.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "app/device/testing/flow_fixture.hpp"

namespace qvx::shell {
namespace {

using testing_support::FlowFixture;

HistoryStore two_devices() {
    HistoryStore h;
    h.devices["usb:05ac:A"].name = "iPhone";
    h.devices["usb:05ac:A"].files = {"a.jpg|1"};
    h.devices["usb:05ac:A"].last_download = DateTime::from_unix(1714566896);
    h.devices["dev-2"].name = "Pixel";
    h.devices["dev-2"].files = {"b.jpg|2"};
    return h;
}

// A missing file reads as an empty string, so a check that one key is gone needs a second check
// that another text is there.
std::string history_file(FlowFixture& f) {
    std::ifstream in(f.state().config_dir / "history.json");
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ForgetDevice, RemovesOneEntryAndAnswersTheRest) {
    FlowFixture f(nullptr, "none", Settings{}, two_devices());
    const auto answer = f.invoke("qvx_forget_device", {{"key", "usb:05ac:A"}});
    ASSERT_TRUE(answer.ok);
    ASSERT_EQ(answer.value.size(), 1u);
    EXPECT_EQ(answer.value[0]["key"], "dev-2");
    EXPECT_EQ(history_file(f).find("usb:05ac:A"), std::string::npos);
    EXPECT_NE(history_file(f).find("dev-2"), std::string::npos);

    // Unknown (or differing only in letter case): the same list, the file written anyway.
    std::filesystem::remove(f.state().config_dir / "history.json");
    // Keys match by exact bytes, so "DEV-2" removes nothing; since the file was deleted just
    // before, finding "dev-2" in it proves that it was written again.
    const auto same = f.invoke("qvx_forget_device", {{"key", "DEV-2"}});
    EXPECT_EQ(same.value, answer.value);
    EXPECT_NE(history_file(f).find("dev-2"), std::string::npos);

    const auto last = f.invoke("qvx_forget_device", {{"key", "dev-2"}});
    EXPECT_EQ(last.value, host::Json::array());
    EXPECT_NE(history_file(f).find("\"devices\": {}"), std::string::npos) << history_file(f);

    EXPECT_FALSE(f.invoke("qvx_forget_device", {{"key", 5}}).value.is_object());  // plain text
}

TEST(ForgetDevice, AFailedSaveKeepsTheEntryAndAnswersIo) {
    FlowFixture f(nullptr, "none", Settings{}, two_devices());
    // The configuration folder cannot be made: a regular file stands in its way.
    std::ofstream(f.state().config_dir) << "x";
    const auto answer = f.invoke("qvx_forget_device", {{"key", "usb:05ac:A"}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value["code"], "io");
    // Nothing records the device in between, so the entry is reinserted whole and the snapshot
    // equals the starting history.
    EXPECT_EQ(f.state().history.snapshot(), two_devices());
    EXPECT_EQ(f.invoke("qvx_known_devices").value.size(), 2u);
}

}  // namespace
}  // namespace qvx::shell
