// For tests over the virtual phone: the phone, the real libgphoto2 backend and the whole
// application over them (`FlowFixture`), with helpers that open the phone through the device
// flow and download from it as the page does.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/device/device_watcher.hpp"
#include "app/device/flow_controller.hpp"
#include "app/device/testing/flow_fixture.hpp"
#include "platform/portable_devices/gphoto/gphoto_backend.hpp"
#include "qvx-device/testing/manual_wait_clock.hpp"
#include "qvx-device/wpd/wpd_provider.hpp"
#include "tests/virtual_phone/virtual_phone.hpp"

namespace qvx::shell::testing_support {

using vphone::VirtualPhone;

// Where the device layer measures its reply limits and graces: on the steady clock, with the
// product's limits (which no loaded machine reaches while a phone answers), or on a clock that
// only the test moves (`PhoneApp::wait_clock`), for a test that makes a phone stop answering and
// wants the limit reached.
enum class DeviceLimits { product, test_clock };

// The phone, the real libgphoto2 backend and the whole application over them.
class PhoneApp {
  public:
    explicit PhoneApp(const std::string& lines, bool english = true,
                      DeviceLimits limits = DeviceLimits::product)
        : phone_(tmp_.path(), lines) {
        device::WpdOptions o;
        if (limits == DeviceLimits::test_clock) {
            wait_clock_ = std::make_shared<device::testing::ManualWaitClock>();
            o.clock = wait_clock_;
        }
        o.backend = pd::gphoto::libgphoto2_backend();
        o.usb_instance_ids = [] { return std::vector<std::string>{}; };
        if (o.backend)
            provider_ = *device::start_wpd_provider(std::move(o));
        flow_ = std::make_unique<FlowFixture>(provider_, "wpd");
        override_ui_language(english);
    }
    ~PhoneApp() {
        phone_.set("stall=0");  // a session left to end on its own gets its answers
        flow_.reset();
    }

    FlowFixture& f() { return *flow_; }
    const VirtualPhone& phone() const { return phone_; }
    // The device layer's clock (with `DeviceLimits::test_clock` only).
    device::testing::ManualWaitClock& wait_clock() { return *wait_clock_; }

    // Once the phone has stopped answering (its `stall_count`-th stall since it started), lets
    // the reply limit pass for the request waiting on it, and then the grace given to a read
    // asked to end (`DeviceLimits::test_clock` only). A listing ends on the limit; a read is
    // first asked to end, then given up on.
    void let_the_phone_run_out_of_time(int stall_count = 1, bool reading = false) {
        phone_.wait_for_line("stalling=1", stall_count);
        wait_clock_->wait_for_blocked_waiter();
        wait_clock_->advance(device::kReplyLimit);
        if (!reading)
            return;
        wait_clock_->wait_for_blocked_waiter();
        wait_clock_->advance(device::kCloseGrace);
    }

    // Opens the phone through the flow: the state that ends the open ("ready" or a failure).
    host::Json open() {
        const auto list = provider_->list_devices();
        EXPECT_TRUE(list && list->size() == 1);
        if (!list || list->empty())
            return nullptr;
        on_device_change(f().app(), DeviceArrived{list->front()});
        EXPECT_TRUE(f().invoke("qvx_device_search", {{"choose", false}}).ok);
        return f().wait_event("qvx://device-state", [](const host::Json& v) {
            return v["phase"] != "connecting" && v["phase"] != "searching";
        });
    }

    std::string id(const std::string& name) {
        const host::Json items = f().invoke("qvx_catalog_items").value["items"];
        for (const host::Json& item : items)
            if (item["name"] == name)
                return item["id"];
        ADD_FAILURE() << "no item " << name << " in " << items.dump();
        return {};
    }

    // The arguments of a download of `names` (by their catalogue ids) into `destination`, the
    // test's folder "dest" when empty.
    host::Json download_args(const std::vector<std::string>& names, bool delete_after,
                             const std::string& destination = {}) {
        host::Json ids = host::Json::array();
        for (const std::string& name : names)
            ids.push_back(id(name));
        return {{"ids", ids},
                {"destination", destination.empty() ? (f().root() / "dest").string() : destination},
                {"deleteAfter", delete_after},
                {"convertHeic", false},
                {"deleteHeicOriginal", false}};
    }

    // Waits for the end of download job `job_id`: its "qvx://download-done" payload.
    host::Json wait_download_done(const host::Json& job_id) {
        return f().wait_event("qvx://download-done",
                              [&](const host::Json& v) { return v["jobId"] == job_id; });
    }

    // Starts a download of `names` into the test's folder; waits for its end when `wait`.
    host::Json download(const std::vector<std::string>& names, bool delete_after,
                        bool wait = true) {
        const auto answer = f().invoke("qvx_download_start", download_args(names, delete_after));
        EXPECT_TRUE(answer.ok) << answer.value.dump();
        if (!wait || !answer.ok)
            return answer.value;
        return wait_download_done(answer.value["jobId"]);
    }

  private:
    qvx::testing_support::TempDir tmp_;
    VirtualPhone phone_;
    std::shared_ptr<device::testing::ManualWaitClock> wait_clock_;
    std::shared_ptr<device::WpdProvider> provider_;
    std::unique_ptr<FlowFixture> flow_;
};

// The control lines of `n` photos of `size` bytes in the camera folder, IMG_0001.JPG on.
inline std::string photos(int n, std::uint64_t size) {
    std::string lines;
    for (int i = 1; i <= n; ++i)
        lines += fmt::format("file=1|/DCIM/Camera/IMG_{:04}.JPG|{}||\n", i, size);
    return lines;
}

inline std::vector<std::string> photo_names(int n) {
    std::vector<std::string> names;
    for (int i = 1; i <= n; ++i)
        names.push_back(fmt::format("IMG_{:04}.JPG", i));
    return names;
}

}  // namespace qvx::shell::testing_support
