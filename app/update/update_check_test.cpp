/*
 * Drives run_update_check from its gate to its last status event, with the fixture's fakes
 * standing in for the network and the clock. A test first arranges what the server answers, then
 * runs the check and compares the sequence of `tipo` values, the held package and the recorded
 * time. Apart from the test that keeps one check waiting on a second thread, checks run on the
 * calling thread, so their results can be read as soon as the call returns. A check that finds
 * nothing newer sends two events and one stopped at the gate sends none, so event counts tell how
 * many checks ran.
 */
#include "app/update/update_check.hpp"

#include <gtest/gtest.h>

#include <future>

#include "app/shell/testing/diagnostic_capture.hpp"
#include "app/update/testing/update_fixture.hpp"
#include "app/update/update_thread.hpp"

namespace qvx::update {
namespace {

using testing_support::bytes_of;
using testing_support::FixtureOptions;
using testing_support::kManifestUrl;
using testing_support::package_bytes;
using testing_support::package_url;
using testing_support::UpdateFixture;
using Kinds = std::vector<std::string>;

// Keeps only the lines carrying the updater's log target, so that lines other parts of the program
// write during a test do not disturb the comparisons.
std::vector<std::string> update_lines(const shell::testing_support::DiagnosticCapture& capture) {
    std::vector<std::string> out;
    for (const auto& line : capture.lines())
        if (line.find("quonderavelix_lib::atualizacao") != std::string::npos)
            out.push_back(line);
    return out;
}

TEST(UpdateCheck, ANewerReleaseIsDownloadedVerifiedAndHeld) {
    UpdateFixture f;
    shell::testing_support::DiagnosticCapture log;
    f.offer("1.8.0");
    run_update_check(f.app(), false);
    EXPECT_EQ(f.kinds(), (Kinds{"verificando", "baixando", "pronta"}));
    EXPECT_EQ(f.update_events().back()["versao"], "1.8.0");
    EXPECT_EQ(f.update_events().back()["ultimaVerificacao"], 1'700'000'000);
    EXPECT_EQ(f.pending_version(), "1.8.0");
    {
        // `pending` and `busy` are guarded by this mutex. The block ends the lock early, before
        // the log is examined.
        std::lock_guard lock(f.estado().mutex);
        EXPECT_EQ(f.estado().pending->bytes, package_bytes("1.8.0"));
        EXPECT_FALSE(f.estado().busy);
    }
    // Comparing the whole vector also proves that a successful check writes nothing else under
    // this target.
    EXPECT_EQ(update_lines(log), (Kinds{"info quonderavelix_lib::atualizacao [atualizacao] versão "
                                        "1.8.0 disponível; baixando"}));
}

TEST(UpdateCheck, EachOutcomeSendsItsSequenceAndRecordsTheCheck) {
    struct Case {
        const char* name;
        std::function<void(UpdateFixture&)> arrange;
        Kinds kinds;
        std::string detail;  // of "falhou"
        std::string log;     // the Warn line, if any
    };
    // An empty `detail` or `log` means the value is not compared, not that it is absent: the HTTP
    // 500 case also logs a warning. Failures before a release is accepted go from "verificando"
    // straight to "falhou"; those found in the package or its signature have "baixando" in
    // between.
    const Case cases[] = {
        {"same version",
         [](UpdateFixture& f) { f.offer("1.7.2"); },
         {"verificando", "atualizado"},
         "",
         ""},
        {"older version",
         [](UpdateFixture& f) { f.offer("1.7.1"); },
         {"verificando", "atualizado"},
         "",
         ""},
        {"pre-release of the running version",
         [](UpdateFixture& f) { f.offer("1.7.2-beta.1"); },
         {"verificando", "atualizado"},
         "",
         ""},
        {"nothing to offer",
         [](UpdateFixture& f) { f.https().serve(kManifestUrl, 204, {}); },
         {"verificando", "atualizado"},
         "",
         ""},
        {"network failure",
         [](UpdateFixture& f) { f.https().fail(kManifestUrl, "could not resolve host"); },
         {"verificando", "falhou"},
         "could not resolve host",
         "warning quonderavelix_lib::atualizacao [atualizacao] verificação falhou: could not "
         "resolve host"},
        {"server error",
         [](UpdateFixture& f) { f.https().serve(kManifestUrl, 500, bytes_of("oops")); },
         {"verificando", "falhou"},
         "the update server answered with HTTP status 500",
         ""},
        {"manifest without this platform",
         [](UpdateFixture& f) {
             f.https().serve(kManifestUrl, 200,
                             bytes_of(R"({"version":"2.0.0","platforms":{"windows-x86_64":{}}})"));
         },
         {"verificando", "falhou"},
         "the update manifest has no package for linux-x86_64",
         ""},
        {"signature of another key",
         [](UpdateFixture& f) {
             // A second TestSigner has its own key pair. Its signature names no version either,
             // yet the expected message is about the key, so this case also fixes which of the two
             // faults is reported.
             f.offer("1.8.0", testing_support::TestSigner().sign(package_bytes("1.8.0")));
         },
         {"verificando", "baixando", "falhou"},
         "the package was signed with another key",
         "warning quonderavelix_lib::atualizacao [atualizacao] download de 1.8.0 falhou: the "
         "package was signed with another key"},
        {"an older package, validly signed, offered as a newer version",
         [](UpdateFixture& f) {
             // The signature and the bytes both belong to 1.7.1, so the signature itself verifies
             // and only the version it names contradicts the manifest. The package must be served
             // after `offer`, which puts the 1.8.0 bytes at the same address.
             f.offer("1.8.0", f.signer().sign_release(package_bytes("1.7.1"), "1.7.1"));
             f.https().serve(package_url("1.8.0"), 200, package_bytes("1.7.1"));
         },
         {"verificando", "baixando", "falhou"},
         "the package is signed as version 1.7.1, not 1.8.0",
         ""},
        {"a signature that vouches for no version",
         [](UpdateFixture& f) { f.offer("1.8.0", f.signer().sign(package_bytes("1.8.0"))); },
         {"verificando", "baixando", "falhou"},
         "the package signature names no version",
         ""},
        {"package altered on the server",
         [](UpdateFixture& f) {
             f.offer("1.8.0");
             // Replaces the bytes after `offer` has signed the original ones, so the manifest
             // still carries a signature for the old content.
             f.https().serve(package_url("1.8.0"), 200, bytes_of("MZ something else"));
         },
         {"verificando", "baixando", "falhou"},
         "the package signature does not verify",
         ""},
        {"package missing",
         [](UpdateFixture& f) {
             f.offer("1.8.0");
             f.https().serve(package_url("1.8.0"), 404, {});
         },
         {"verificando", "baixando", "falhou"},
         "the update package's server answered with HTTP status 404",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case: `last_check` starts empty, which lets an unforced check
        // through the gate, and the clock is back at its starting time.
        UpdateFixture f;
        shell::testing_support::DiagnosticCapture log;
        c.arrange(f);
        run_update_check(f.app(), false);
        EXPECT_EQ(f.kinds(), c.kinds);
        // Must be a copy: update_events returns a temporary vector, and a reference to its last
        // element would dangle after this statement.
        const auto last = f.update_events().back();
        if (!c.detail.empty()) {
            EXPECT_EQ(last["detalhe"], c.detail);
        }
        // A failed check counts as a check too.
        EXPECT_EQ(f.last_check(), 1'700'000'000u);
        EXPECT_EQ(last["ultimaVerificacao"], 1'700'000'000);
        EXPECT_FALSE(f.pending_version());
        if (!c.log.empty()) {
            // The last line is the one to compare, because a failed download is preceded by the
            // info line announcing the version.
            EXPECT_EQ(update_lines(log).back(), c.log);
        }
    }
}

TEST(UpdateCheck, TheDailyGateCountsWholeDaysFromTheLastAnswer) {
    UpdateFixture f;
    f.offer("1.7.2");
    run_update_check(f.app(), false);  // the first check of a process always runs
    ASSERT_EQ(f.kinds().size(), 2u);

    // With the first answer at 1700000000 the next check is due at 1700086400; this moves the
    // clock to 1700086399, one second short.
    f.clock().advance(std::chrono::seconds(86399));
    run_update_check(f.app(), false);
    EXPECT_EQ(f.kinds().size(), 2u) << "a day has not passed: no check, no event";

    run_update_check(f.app(), true);
    EXPECT_EQ(f.kinds().size(), 4u) << "a forced check ignores the day";
    // The forced check records its own time, so the day now counts from 1700086399 and the next
    // check is due at 1700172799.
    EXPECT_EQ(f.last_check(), 1'700'000'000u + 86399);

    // Lands exactly on the due time. The gate refuses only while now is less than due, so equality
    // passes.
    f.clock().advance(std::chrono::seconds(86400));
    run_update_check(f.app(), false);
    EXPECT_EQ(f.kinds().size(), 6u) << "exactly a day later the check runs";
}

TEST(UpdateCheck, AClockBefore1970RecordsZero) {
    UpdateFixture f;
    f.offer("1.7.2");
    // The first check still runs, since the gate does not consult the clock while `last_check` is
    // empty. It records 0 rather than leaving the field empty, so later unforced checks are due at
    // 0 + 86400.
    f.clock().set(-50);
    run_update_check(f.app(), false);
    EXPECT_EQ(f.last_check(), 0u);
    EXPECT_EQ(f.update_events().back()["ultimaVerificacao"], 0);

    run_update_check(f.app(), false);  // still before 1970: not due
    f.clock().set(86399);
    run_update_check(f.app(), false);
    EXPECT_EQ(f.kinds().size(), 2u);
    f.clock().set(86400);
    run_update_check(f.app(), false);
    EXPECT_EQ(f.kinds().size(), 4u);
}

TEST(UpdateCheck, ACheckWhileAnotherRunsDoesNothing) {
    UpdateFixture f;
    f.offer("1.7.2");
    // The hold must be in place before the check starts, so that it stops inside the manifest
    // request with `busy` already set.
    f.https().hold(kManifestUrl);
    auto first = std::async(std::launch::async, [&] { run_update_check(f.app(), false); });
    f.https().wait_until_held();
    // Forcing skips the daily interval but not `busy`, so this call returns without an event or a
    // request.
    run_update_check(f.app(), true);
    EXPECT_EQ(f.kinds(), (Kinds{"verificando"}));
    // Must come before `get`, which would otherwise wait for a check that cannot finish.
    f.https().release_hold();
    first.get();
    EXPECT_EQ(f.kinds(), (Kinds{"verificando", "atualizado"}));
    EXPECT_EQ(f.https().requests().size(), 1u);
}

TEST(UpdateCheck, ALaterDownloadReplacesTheHeldPackageOnlyWhenItSucceeds) {
    UpdateFixture f;
    f.offer("1.8.0");
    run_update_check(f.app(), false);
    ASSERT_EQ(f.pending_version(), "1.8.0");

    // The same release offered again is downloaded again.
    run_update_check(f.app(), true);
    EXPECT_EQ(f.kinds(),
              (Kinds{"verificando", "baixando", "pronta", "verificando", "baixando", "pronta"}));

    // A newer one whose download fails leaves the held package in place.
    f.offer("1.9.0");
    // Set after `offer`, which would otherwise overwrite the failure with a good package. The
    // manifest still answers, so the check gets as far as the download.
    f.https().fail(package_url("1.9.0"), "connection reset");
    run_update_check(f.app(), true);
    EXPECT_EQ(f.kinds().back(), "falhou");
    // `pending` is assigned only after a download has succeeded, so a failure on the way does not
    // touch it.
    EXPECT_EQ(f.pending_version(), "1.8.0");

    // Offering again also replaces the failing answer at the package address.
    f.offer("1.9.0");
    run_update_check(f.app(), true);
    EXPECT_EQ(f.kinds().back(), "pronta");
    EXPECT_EQ(f.pending_version(), "1.9.0");
}

TEST(UpdateCheck, NothingNewerWhileAPackageIsHeldKeepsItOffered) {
    UpdateFixture f;
    f.offer("1.8.0");
    run_update_check(f.app(), false);
    f.offer("1.7.2");  // the newer release was withdrawn
    // Forced because the clock has not moved since the first check; an unforced one would stop at
    // the gate.
    run_update_check(f.app(), true);
    EXPECT_EQ(f.kinds().back(), "pronta");
    // The version comes from the held package, not from the manifest, which now names 1.7.2.
    EXPECT_EQ(f.update_events().back()["versao"], "1.8.0");
    EXPECT_EQ(f.pending_version(), "1.8.0");
}

TEST(UpdateCheck, AnUpdaterThatCannotBeBuiltFailsTheCheckWithoutTouchingTheNetwork) {
    struct Case {
        FixtureOptions options;
        std::string detail;
    };
    const Case cases[] = {
        {{.public_key = "not a key"}, "the update public key is not valid Base64"},
        {{.endpoints = {"http://updates.test/atualizacao/latest.json"}},
         "the update endpoint is not an HTTPS address: "
         "http://updates.test/atualizacao/latest.json"},
    };
    for (const auto& c : cases) {
        UpdateFixture f(c.options);
        // A valid release is on offer, so the empty request list below is due to the updater's
        // settings and not to a server with nothing to give.
        f.offer("1.8.0");
        run_update_check(f.app(), false);
        EXPECT_EQ(f.kinds(), (Kinds{"verificando", "falhou"}));
        EXPECT_EQ(f.update_events().back()["detalhe"], c.detail);
        EXPECT_TRUE(f.https().requests().empty());
        // The time is recorded before the error is examined, so a check without a usable updater
        // also starts the 24-hour wait.
        EXPECT_EQ(f.last_check(), 1'700'000'000u);
    }
}

TEST(UpdateCheck, ABuildWithoutAPublicKeyNeverChecks) {
    for (const char* key : {"", " \n"}) {
        // The option is set, so the fixture's `value_or` passes this key on instead of the test
        // signer's own.
        UpdateFixture f({.public_key = key});
        f.offer("1.8.0");
        EXPECT_EQ(f.host().invoke("qvx_update_state").value.dump(),
                  R"({"tipo":"indisponivel","versaoAtual":"1.7.2","ultimaVerificacao":null})");
        run_update_check(f.app(), true);
        update_check_loop(f.app());
        EXPECT_TRUE(f.kinds().empty());
        EXPECT_TRUE(f.https().requests().empty());
        // The fixture records a sleep before telling the loop to stop, so even a single attempt to
        // sleep would show here.
        EXPECT_TRUE(f.sleeps().empty()) << "the update thread ends at once";
        EXPECT_FALSE(f.last_check());
    }
}

TEST(UpdateCheck, APackageAddressThatIsNotHttpsIsRefused) {
    UpdateFixture f;
    const auto bytes = package_bytes("1.8.0");
    // This manifest gives the address and signature at the top level, without a `platforms` table.
    host::Json manifest = {{"version", "1.8.0"},
                           {"url", "http://updates.test/setup.exe"},
                           {"signature", f.signer().sign(bytes)}};
    f.https().serve(kManifestUrl, 200, bytes_of(manifest.dump()));
    run_update_check(f.app(), false);
    EXPECT_EQ(f.update_events().back()["detalhe"],
              "the update package's address is not HTTPS: http://updates.test/setup.exe");
    // Only the manifest was requested: the refusal comes before any contact with the package
    // address.
    EXPECT_EQ(f.https().requests(), (Kinds{kManifestUrl}));
}

}  // namespace
}  // namespace qvx::update
