// For tests of the drive flow: a whole shell on a temporary folder with a "drive" folder beside
// it, and helpers that run a listing or a copy through the dispatcher and wait for its closing
// event and for the job slot to be free again (the job frees it right after that event).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/shell/testing/shell_fixture.hpp"

namespace qvx::external::testing_support {

namespace stdfs = std::filesystem;
using Json = host::Json;

inline void write_file(const stdfs::path& p, const std::string& content) {
    stdfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

inline std::string read_file(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class DriveFixture {
  public:
    DriveFixture() { stdfs::create_directories(drive()); }

    shell::testing_support::ShellFixture& shell() { return shell_; }
    host::HeadlessHost& host() { return shell_.host(); }
    shell::AppState& state() { return shell_.state(); }
    stdfs::path drive() const { return shell_.root() / "drive"; }
    stdfs::path dest() const { return shell_.root() / "dest"; }

    // Writes a file below the drive folder.
    void file(const std::string& id, const std::string& content) {
        write_file(drive() / id, content);
    }

    host::Answer invoke(std::string name, Json args = Json::object()) {
        return shell_.invoke(std::move(name), std::move(args));
    }

    // Waits for the `count`-th event of that name, then for the slot to be free.
    void wait_done(std::string_view event, std::size_t count) {
        ASSERT_TRUE(host().wait_for_event(event, count));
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

    std::string activity() const { return read_file(shell_.logs() / "activity.log"); }

  private:
    shell::testing_support::ShellFixture shell_;
    std::size_t scans_ = 0;
    std::size_t copies_ = 0;
};

}  // namespace qvx::external::testing_support
