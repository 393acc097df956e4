#include "app/update/update_cmds.hpp"

#include <gtest/gtest.h>

#include "app/shell/jobs.hpp"
#include "app/shell/language.hpp"
#include "app/shell/testing/shell_fixture.hpp"
#include "app/update/testing/update_fixture.hpp"
#include "app/update/update_check.hpp"

namespace qvx::update {
namespace {

using testing_support::kManifestUrl;
using testing_support::package_url;
using testing_support::UpdateFixture;
using Kinds = std::vector<std::string>;

class UpdateCommands : public ::testing::Test {
  protected:
    void SetUp() override { shell::override_ui_language(true); }
};

TEST_F(UpdateCommands, StateBeforeAnyCheckIsIdle) {
    UpdateFixture f;
    const auto answer = f.host().invoke("qvx_update_state");
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.value.dump(),
              R"({"tipo":"ocioso","versaoAtual":"1.7.2","ultimaVerificacao":null})");

    shell::testing_support::ShellFixture without_service;
    EXPECT_EQ(without_service.invoke("qvx_update_state").value.dump(),
              R"({"tipo":"ocioso","versaoAtual":"1.7.2","ultimaVerificacao":null})");
}

TEST_F(UpdateCommands, ChecksAskedTwiceRunOnce) {
    UpdateFixture f;
    f.offer("1.8.0");
    f.https().hold(kManifestUrl);
    const auto first = f.host().invoke("qvx_update_check");
    EXPECT_TRUE(first.ok);
    EXPECT_TRUE(first.value.is_null());
    f.https().wait_until_held();  // the first check waits for the server
    // A second check while the first runs ends at the gate. Run it here rather than through the
    // pool, so that it surely meets the gate before the first check is let go.
    run_update_check(f.app(), true);
    f.https().release_hold();
    ASSERT_TRUE(f.host().wait_for_event(kUpdateEvent, 3));
    EXPECT_EQ(f.kinds(), (Kinds{"verificando", "baixando", "pronta"}));
    // The forced check ignored the day: it ran although nothing had been checked... and the
    // second check ended at the gate, so the manifest was fetched once.
    const auto requests = f.https().requests();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), kManifestUrl), 1);
    EXPECT_EQ(f.host().invoke("qvx_update_state").value["tipo"], "pronta");
}

TEST_F(UpdateCommands, RestartIsRefusedWithoutAReadyPackageOrDuringAJob) {
    UpdateFixture f;
    auto restart = [&] { return f.host().invoke("qvx_update_restart"); };
    auto code = [](const host::Answer& a) { return a.value["code"].get<std::string>(); };

    auto refused = restart();
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value.dump(),
              R"({"code":"noUpdate","message":"No update is ready to install."})");

    // A package is held, but the status after a failed later download is "falhou".
    f.offer("1.8.0");
    run_update_check(f.app(), false);
    f.offer("1.9.0");
    f.https().fail(package_url("1.9.0"), "reset");
    run_update_check(f.app(), true);
    ASSERT_EQ(f.kinds().back(), "falhou");
    EXPECT_EQ(code(restart()), "noUpdate");

    // "noUpdate" is tested before the job slot.
    auto job = shell::claim_job(f.state().jobs, shell::kDownloadJob);
    ASSERT_TRUE(job);
    EXPECT_EQ(code(restart()), "noUpdate");

    f.offer("1.9.0");
    run_update_check(f.app(), true);
    ASSERT_EQ(f.kinds().back(), "pronta");
    const auto busy = restart();
    EXPECT_EQ(busy.value.dump(), R"({"code":"busy","message":"Another operation is in progress. )"
                                 R"(Wait for it to finish or cancel it."})");
    {
        std::lock_guard lock(f.estado().mutex);
        EXPECT_FALSE(f.estado().restart_requested);
    }
    EXPECT_EQ(f.host().restarts(), 0);

    shell::finish_job(f.state().jobs, job->id);
    const auto ok = restart();
    EXPECT_TRUE(ok.ok);
    EXPECT_TRUE(ok.value.is_null());
    EXPECT_EQ(f.host().restarts(), 1);
    std::lock_guard lock(f.estado().mutex);
    EXPECT_TRUE(f.estado().restart_requested);
}

TEST_F(UpdateCommands, RestartWithoutAServiceHasNoUpdate) {
    shell::testing_support::ShellFixture shell;
    EXPECT_EQ(shell.invoke("qvx_update_restart").value["code"], "noUpdate");
    EXPECT_EQ(shell.host().restarts(), 0);
}

}  // namespace
}  // namespace qvx::update
