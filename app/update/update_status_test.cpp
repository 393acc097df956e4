/*
 * Pins the JSON the page depends on and the event sent for each status change. The first test
 * compares exact text for hand-made states; the other two go through set_update_status, once with
 * a service registered and once without, and compare the emitted events with a snapshot taken
 * afterwards.
 */
#include "app/update/update_status.hpp"

#include <gtest/gtest.h>

#include "app/shell/testing/shell_fixture.hpp"
#include "app/update/testing/update_fixture.hpp"

namespace qvx::update {
namespace {

using testing_support::UpdateFixture;

TEST(UpdateStatus, EachKindCarriesOnlyItsOwnKeysInOrder) {
    struct Case {
        UpdateStatus status;
        std::optional<std::uint64_t> last;
        const char* json;
    };
    // The expected texts fix the key order as well as the content. The row with a last check of 0
    // guards against treating zero as no check, and the failure row holds a quote and a line
    // break, which must come out escaped.
    const Case cases[] = {
        {UpdateStatus::ocioso(), std::nullopt,
         R"({"tipo":"ocioso","versaoAtual":"1.7.2","ultimaVerificacao":null})"},
        {UpdateStatus::verificando(), 5,
         R"({"tipo":"verificando","versaoAtual":"1.7.2","ultimaVerificacao":5})"},
        {UpdateStatus::atualizado(), 0,
         R"({"tipo":"atualizado","versaoAtual":"1.7.2","ultimaVerificacao":0})"},
        {UpdateStatus::baixando("2.0.0"), 1700000000,
         R"({"tipo":"baixando","versao":"2.0.0","versaoAtual":"1.7.2","ultimaVerificacao":1700000000})"},
        {UpdateStatus::pronta("2.0.0"), 1,
         R"({"tipo":"pronta","versao":"2.0.0","versaoAtual":"1.7.2","ultimaVerificacao":1})"},
        {UpdateStatus::falhou("could not fetch \"x\"\n"), 1,
         R"({"tipo":"falhou","detalhe":"could not fetch \"x\"\n","versaoAtual":"1.7.2","ultimaVerificacao":1})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(serialize_update_status({c.status, "1.7.2", c.last}), c.json);
    // Bytes that are not UTF-8 (a library's text, say) still make valid JSON.
    EXPECT_EQ(update_state_json({UpdateStatus::falhou("bad \xff byte"), "1.7.2", {}})["detalhe"],
              "bad \xEF\xBF\xBD byte");
}

TEST(UpdateStatus, EverySetSendsOneEventWithAFreshSnapshot) {
    UpdateFixture f;
    {
        // The guard has its own scope because set_update_status locks the same mutex; the time 0
        // must then appear in the events as a number.
        std::lock_guard lock(f.estado().mutex);
        f.estado().last_check = 0;
    }
    set_update_status(f.app(), UpdateStatus::baixando("2.0.0"));
    // The same status again: nothing changes, yet a second, equal event must follow.
    set_update_status(f.app(), UpdateStatus::baixando("2.0.0"));
    const auto events = f.update_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], events[1]);
    EXPECT_EQ(
        events[0].dump(),
        R"({"tipo":"baixando","versao":"2.0.0","versaoAtual":"1.7.2","ultimaVerificacao":0})");
    EXPECT_EQ(update_status_snapshot(f.app()).status, UpdateStatus::baixando("2.0.0"));
}

TEST(UpdateStatus, WithoutAServiceTheStatusIsIdleAndChangesAreDropped) {
    shell::testing_support::ShellFixture shell;
    // There is nowhere to keep this status, so the snapshot and the event below must both report
    // the default instead of the version passed here.
    set_update_status(shell.app(), UpdateStatus::pronta("2.0.0"));
    const auto snapshot = update_status_snapshot(shell.app());
    EXPECT_EQ(snapshot.status, UpdateStatus::ocioso());
    EXPECT_FALSE(snapshot.ultima_verificacao);
    // The event still goes out, carrying what the snapshot says.
    ASSERT_EQ(shell.host().events(kUpdateEvent).size(), 1u);
    // An event built from the argument instead of from the snapshot would say \"pronta\" here.
    EXPECT_EQ(shell.host().events(kUpdateEvent)[0].value["tipo"], "ocioso");
}

}  // namespace
}  // namespace qvx::update
