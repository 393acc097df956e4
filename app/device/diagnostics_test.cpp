/*
 * Checks the report's text against known state, from an empty fixture up to an opened mock phone
 * with a filled catalogue. The tests set that state through device events or directly under the
 * state locks, then build the report and search it for exact runs of lines. The first test goes
 * through the command itself, while the others call the report function with fixed system facts,
 * so their results don't depend on the computer.
 */
#include "app/device/diagnostics.hpp"

#include <gtest/gtest.h>

#include "app/device/device_watcher.hpp"
#include "app/device/testing/flow_fixture.hpp"

namespace qvx::shell {
namespace {

using testing_support::FlowFixture;

CatalogEntry item(std::string name) {
    CatalogEntry e;
    // Copies the name before the next line moves it away; in the other order the id would be taken
    // from a moved-from string.
    e.item.id = name;
    e.item.name = std::move(name);
    e.category = category_of_name(e.item.name);
    e.kind = file_kind(e.item.name, e.category);
    return e;
}

TEST(DeviceDiagnostics, NothingAtAll) {
    FlowFixture f(nullptr);
    const auto answer = f.invoke("qvx_device_diagnostics");
    ASSERT_TRUE(answer.ok);
    const std::string report = answer.value;
    EXPECT_TRUE(report.starts_with("Quonderavelix 1.7.2 \u2014 diagnostics\nExecutable: /"));
    const std::string machine = system_facts().machine;
    EXPECT_FALSE(machine.empty());
    // The executable's path differs from run to run, so the text before it and the text after it
    // are checked separately. The machine name is read at run time for the same reason.
    EXPECT_TRUE(report.ends_with("\nOS: linux " + machine +
                                 "\nInterface language: en\n"
                                 "Device provider: none\nScreen state: idle\nDevices seen: 0\n\n"
                                 "No device selected.\n\nCatalog read: 0 file(s)\n"
                                 "Catalog status: reading\nFolders visited: 0"))
        << report;
}

TEST(DeviceDiagnostics, TheSystemLinesNameTheMachineItRunsOn) {
    FlowFixture f(nullptr);
    const std::vector<std::pair<SystemFacts, std::string>> cases = {
        {{"/opt/qvx", "aarch64"}, "Executable: /opt/qvx\nOS: linux aarch64\n"},
        {{"", ""}, "Executable: unknown\nOS: linux unknown\n"},
    };
    for (const auto& [facts, lines] : cases)
        EXPECT_NE(device_diagnostics_report(f.app(), facts).find(lines), std::string::npos)
            << lines;
}

TEST(DeviceDiagnostics, DevicesCapabilitiesAndTheCatalogue) {
    qvx::testing_support::TempDir dir;
    auto provider = testing_support::mock_phone(dir.path(), device::DeviceKind::iphone);
    FlowFixture f(provider);
    device::DeviceInfo bare;
    // A device with little but an id and a name, to show the dashes for absent fields. Its serial
    // is present but empty, and still counts as reported, because the report tests whether the
    // optional has a value and not its length.
    bare.id = "zz";
    bare.name = "Camera";
    bare.serial = "";
    on_device_change(f.app(), DeviceArrived{provider->state()->info});
    on_device_change(f.app(), DeviceArrived{bare});
    on_device_change(f.app(),
                     ChargeOnlyChanged{{{"Apple", 0x05AC, 0x12A8, device::DeviceKind::iphone}}});
    f.invoke("qvx_device_choose", {{"deviceId", provider->state()->info.id}});
    // The catalogue read started by the open must be over before the test adds its own items and
    // status, or the two would race on the same state.
    ASSERT_FALSE(f.wait_catalog_done(1).is_null());
    f.state().catalog.with([](CatalogState& c) {
        for (const char* n :
             {"IMG_1.HEIC", "song.mp3", "a.DAT", "b.dat", "c.xyz", ".hidden", "noext", "trailing."})
            c.items.push_back(item(n));
        c.stalled = true;
        c.status = CatalogStatus::reading;
        c.folders = 4;
    });
    const std::string report = device_diagnostics_report(f.app(), {"/opt/qvx", "x86_64"});
    // One unbroken string, so it also fixes the order of the lines and the blank ones between
    // sections. Camera is [1] although it arrived second: the numbers follow the device list, not
    // arrival. The six "other" files are three without an extension (.hidden, noext, trailing.),
    // two dat, with a.DAT counted in lower case, and one xyz. No document was added, so that
    // category has no line.
    EXPECT_NE(report.find("Device provider: mock\nScreen state: list ready\nDevices seen: 2\n\n"
                          "[1] Camera\n    family: unknown\n    manufacturer: \u2014\n"
                          "    USB vendor ID: \u2014\n    USB product ID: \u2014\n"
                          "    serial reported: yes\n    open session: no\n"
                          "    is the device in use: no\n\n"
                          "[2] iPhone de teste\n    family: iphone\n"
                          "    manufacturer: Apple Inc.\n    USB vendor ID: 0x05ac\n"
                          "    USB product ID: 0x12a8\n    serial reported: yes\n"
                          "    open session: yes\n    is the device in use: yes\n\n"
                          "USB without file access: 1\n    0x05ac (Apple, iphone)\n"
                          "Capabilities: delete: yes, camera roll only: yes\n\n"
                          "Catalog read: 8 file(s)\n    media: 1\n    audio: 1\n"
                          "    other: 6  (not listed)\n"
                          "    most common unlisted extensions: (no extension), dat, xyz\n"
                          "Catalog status: reading (stalled 60 s)\nFolders visited: 4"),
              std::string::npos)
        << report;
    EXPECT_EQ(report.find("No device selected."), std::string::npos);
    EXPECT_EQ(report.find("MOCK0001"), std::string::npos);  // never the serial itself

    // With other files listed: no suffix and no extension line.
    f.state().settings.with([](Settings& s) { s.show_other_device_files = true; });
    const std::string shown = device_diagnostics_report(f.app(), {"/opt/qvx", "x86_64"});
    // The two lines must touch, which shows in one search that both the suffix and the extensions
    // line are gone.
    EXPECT_NE(shown.find("    other: 6\nCatalog status"), std::string::npos) << shown;

    // A busy session slot counts as an open session, without waiting for it.
    std::lock_guard busy(f.state().session.mutex);
    // With an error stored, its message follows "error:" in place of the phase label.
    f.state().device.with([](DeviceState& d) {
        d.phase = DevicePhase::error;
        d.error = CmdError{"noSession", "Nenhum aparelho aberto."};
    });
    const std::string held = device_diagnostics_report(f.app(), {"/opt/qvx", "x86_64"});
    EXPECT_NE(held.find("Screen state: error: Nenhum aparelho aberto.\n"), std::string::npos);
    EXPECT_NE(held.find("    open session: yes\n    is the device in use: yes"), std::string::npos);
}

TEST(DeviceDiagnostics, PhaseLabelsAndAnErrorWithoutText) {
    FlowFixture f(nullptr);
    const std::vector<std::pair<DevicePhase, std::string>> labels = {
        {DevicePhase::notFound, "no device found"},
        {DevicePhase::chargeOnly, "charge only (USB mode)"},
        {DevicePhase::connecting, "preparing content"},
        {DevicePhase::choosing, "choosing device"},
        {DevicePhase::error, "error"},
    };
    for (const auto& [phase, label] : labels) {
        f.state().device.with([&](DeviceState& d) { d.phase = phase; });
        // The newline after the label makes the match cover the whole line. For the error phase it
        // proves that nothing follows the word, since no error was stored.
        EXPECT_NE(device_diagnostics_report(f.app(), {"x", "x86_64"})
                      .find("Screen state: " + label + "\n"),
                  std::string::npos)
            << label;
    }
}

TEST(DeviceDiagnostics, OnlyTheFiveCommonestUnlistedExtensions) {
    FlowFixture f(nullptr);
    f.state().catalog.with([](CatalogState& c) {
        for (const char* n : {"1.g", "2.g", "3.f", "4.e", "5.d", "6.c", "7.b", "8.a"})
            c.items.push_back(item(n));
    });
    // Extension g has two files and comes first; a to f have one each and appear in alphabetical
    // order. The list stops at five, so e and f drop out, and the newline after d confirms it.
    EXPECT_NE(device_diagnostics_report(f.app(), {"x", "x86_64"})
                  .find("    most common unlisted extensions: g, a, b, c, d\n"),
              std::string::npos);
}

}  // namespace
}  // namespace qvx::shell
