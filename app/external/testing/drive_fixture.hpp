// For tests of the drive flow: a whole shell on a temporary folder with a "drive" folder beside
// it, and helpers that run a listing or a copy through the dispatcher and wait for its closing
// event and for the job slot to be free again (the job frees it right after that event).
//
// A wait allows for a busy machine (kJobWait). One that gives up fails the test with its reason
// and never crashes the test program: the job is stopped and waited for (its thread uses the
// host and the state this fixture owns), then the wait throws `JobWaitTimedOut`, which the test
// framework reports as the test's failure. The fixture's end does the same for a job a test left
// running.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/shell/testing/job_end.hpp"
#include "app/shell/testing/shell_fixture.hpp"
#include "qvx-core/testing/folder_fixture.hpp"

namespace qvx::external::testing_support {

namespace stdfs = std::filesystem;
using Json = host::Json;

using qvx::testing_support::read_file;
using qvx::testing_support::write_file;

// How long a job's end is waited for: a copy onto a FUSE card beside other work takes minutes.
inline constexpr std::chrono::seconds kJobWait{300};

// A wait for a job's end that gave up; the text says which job and how long it was waited for.
struct JobWaitTimedOut : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class DriveFixture {
  public:
    DriveFixture() : shell_(std::make_unique<shell::testing_support::ShellFixture>()) {
        stdfs::create_directories(drive());
    }
    ~DriveFixture() {
        if (!stop_running_jobs())
            // A job that would not end even when stopped still uses the shell: left to it (the
            // test has failed already) rather than torn down under it.
            (void)shell_.release();
    }
    DriveFixture(const DriveFixture&) = delete;
    DriveFixture& operator=(const DriveFixture&) = delete;

    shell::testing_support::ShellFixture& shell() { return *shell_; }
    host::HeadlessHost& host() { return shell_->host(); }
    shell::AppState& state() { return shell_->state(); }
    stdfs::path drive() const { return shell_->root() / "drive"; }
    stdfs::path dest() const { return shell_->root() / "dest"; }

    // Writes a file below the drive folder.
    void file(const std::string& id, const std::string& content) {
        write_file(drive() / id, content);
    }

    host::Answer invoke(std::string name, Json args = Json::object()) {
        return shell_->invoke(std::move(name), std::move(args));
    }

    // Waits for the `count`-th event of that name, then for the slot to be free; throws
    // `JobWaitTimedOut` (once the job is stopped and over) when it does not come in time.
    void wait_done(std::string_view event, std::size_t count) {
        if (!host().wait_for_event(event, count, kJobWait)) {
            const bool ended = stop_running_jobs();
            throw JobWaitTimedOut(std::string(event) + " #" + std::to_string(count) +
                                  " did not come within " + std::to_string(kJobWait.count()) +
                                  " s; the job was stopped" +
                                  (ended ? " and ended" : ", and did not end either"));
        }
        while (shell::current_job_kind(state().jobs))
            std::this_thread::yield();
    }

    // Lists `source` and waits for its end; the done payload.
    Json scan(const stdfs::path& source, Json extra = Json::object()) {
        Json args = std::move(extra);
        args["source"] = source.string();
        const host::Answer answer = invoke("qvx_external_scan", args);
        EXPECT_TRUE(answer.ok) << answer.value.dump();
        if (!answer.ok)
            return answer.value;
        wait_done("qvx://external-done", ++scans_);
        return host().events("qvx://external-done").back().value;
    }

    // Copies and waits for its end; the done payload's result (or the refusal).
    Json copy(Json args) {
        const host::Answer answer = invoke("qvx_external_copy", std::move(args));
        if (!answer.ok)
            return answer.value;
        wait_done("qvx://external-copy-done", ++copies_);
        return host().events("qvx://external-copy-done").back().value["result"];
    }

    // The ids of the session, in order.
    std::vector<std::string> ids() {
        std::vector<std::string> out;
        const Json listing = invoke("qvx_external_items").value;
        for (const Json& item : listing["items"])
            out.push_back(item["id"].get<std::string>());
        return out;
    }

    std::string activity() const { return read_file(shell_->logs() / "activity.log"); }

  private:
    bool stop_running_jobs() {
        return shell::testing_support::stop_jobs_and_wait(shell_->host(), shell_->state(),
                                                          kJobWait);
    }

    std::unique_ptr<shell::testing_support::ShellFixture> shell_;
    std::size_t scans_ = 0;
    std::size_t copies_ = 0;
};

}  // namespace qvx::external::testing_support
