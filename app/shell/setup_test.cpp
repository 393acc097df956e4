/*
 * Runs the whole of set-up against a headless host and temporary XDG folders, then checks what the
 * host recorded, what the activity log holds and what is left on disk. A set-up test builds a
 * `Desktop`, seeds files, settings or host faults, and only then calls `run_setup`, because set-up
 * acts on what it finds at that moment. Later clicks, close requests and commands go in through
 * the host and reach the application by the callbacks set-up gave it. The interface language lives
 * outside any `Desktop`, so the tests of the tray texts set it first. The last test checks the
 * folder rules without a host.
 */
#include "app/shell/setup.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/download/conversion_note.hpp"
#include "app/shell/language.hpp"
#include "app/shell/settings_store.hpp"
#include "app/shell/window.hpp"
#include "platform/host/headless.hpp"
#include "platform/testing/bind_mount.hpp"
#include "platform/testing/temp_dir.hpp"
#include "qvx-core/source_note.hpp"

namespace qvx::shell {
namespace {

using host::HeadlessHost;
using host::Json;
namespace stdfs = std::filesystem;

// A file that cannot be opened gives an empty string, so a missing log or photo shows up as a
// failed comparison, not as an exception.
std::string read(const stdfs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A desktop session on temporary XDG folders, set up through the headless host.
class Desktop {
  public:
    // The text is written as it stands, so it must be valid JSON. Without it no settings file
    // exists and set-up runs on the defaults.
    explicit Desktop(std::string settings_json = {}) {
        // All four variables point into the temporary folder, which keeps a test away from the
        // settings, logs and previews of the user running it.
        env_ = {{"HOME", (dir_.path() / "home").string()},
                {"XDG_CONFIG_HOME", (dir_.path() / "config").string()},
                {"XDG_STATE_HOME", (dir_.path() / "state").string()},
                {"XDG_CACHE_HOME", (dir_.path() / "cache").string()}};
        if (!settings_json.empty()) {
            stdfs::create_directories(config_dir());
            // The stream is a temporary, closed at the end of this statement, so the text is on
            // disk before set-up loads it.
            std::ofstream(config_dir() / "settings.json") << settings_json;
        }
    }

    // May be given hooks and provider factories; left out, no thread is started and set-up picks
    // the product's own provider. After an error `app_` stays empty, so `app()` is for use only
    // once this has succeeded.
    std::expected<void, std::string> run_setup(SetupHooks hooks = {}, StateSources sources = {}) {
        // Set-up copies `env` into `sources.env`, so the choice of provider reads this table too,
        // and a QVX_MOCK_DEVICE in the real environment has no effect.
        auto app = setup({.host = host_,
                          .tasks = pool_,
                          .env = env::table_env(env_),
                          .sources = std::move(sources),
                          .hooks = std::move(hooks)});
        if (!app)
            return std::unexpected(app.error());
        // Only the pointer moves. The `App` keeps its address, which matters because the host's
        // callbacks were made from that object.
        app_ = std::move(*app);
        return {};
    }

    stdfs::path root() const { return dir_.path(); }
    stdfs::path config_dir() const { return dir_.path() / "config" / kAppIdentifier; }
    // Set-up also looks for the conversion note beside this log, so its parent folder serves as
    // the logs folder in the tests.
    stdfs::path log_file() const {
        return dir_.path() / "state" / kAppIdentifier / "logs" / "activity.log";
    }
    HeadlessHost& host() { return host_; }
    App& app() { return *app_; }

  private:
    // Declared first and so destroyed last: the folder outlives the application and the tasks that
    // may still use files in it.
    qvx::testing_support::TempDir dir_;
    std::map<std::string, std::string, std::less<>> env_;
    HeadlessHost host_;
    // Declared after `host_`, so that it is destroyed before the host it was built on.
    std::unique_ptr<App> app_;
    TaskPool pool_{2};  // destroyed first: its tasks use the application
};

TEST(Setup, WritesTheStartUpLineAndShowsTheWindow) {
    override_ui_language(false);
    Desktop desktop;
    const stdfs::path preview = desktop.root() / "cache" / kAppIdentifier / kPreviewFolderName;
    stdfs::create_directories(preview / "sub");
    std::ofstream(preview / "sub" / "video.mov") << "x";
    // The link leads to the root of the test's own folders. A removal that followed it would take
    // `cache` along, which the check on `cache` below would show.
    stdfs::create_symlink(desktop.root(), preview / "link-out");

    ASSERT_TRUE(desktop.run_setup());
    // No factory was given, so set-up fills in the default one. The name is "wpd" only if that
    // factory returns a provider; otherwise the line would say "none".
    EXPECT_NE(read(desktop.log_file()).find("[INFO] Quonderavelix 1.7.2 iniciado (aparelhos: wpd)"),
              std::string::npos);
    const auto window = desktop.host().window();
    EXPECT_TRUE(window.visible);
    EXPECT_TRUE(window.focused);
    // The previews are gone; the link was removed as a link, not followed.
    EXPECT_FALSE(stdfs::exists(preview));
    EXPECT_TRUE(stdfs::exists(desktop.root() / "cache"));
    // Nothing to change at sign-in: not asked, not registered.
    EXPECT_TRUE(desktop.host().autostart_changes().empty());

    const auto tray = desktop.host().tray();
    ASSERT_TRUE(tray);
    EXPECT_EQ(tray->id, "main");
    EXPECT_EQ(tray->tooltip, "Quonderavelix");
    ASSERT_EQ(tray->menu.size(), 4u);
    EXPECT_EQ(tray->menu[0].text, "Abrir Quonderavelix");
    EXPECT_EQ(tray->menu[1].text, "Configura\u00e7\u00f5es\u2026");
    EXPECT_EQ(tray->menu[2].id, "");
    EXPECT_EQ(tray->menu[3].text, "Sair");
    // The page's commands reach the dispatcher.
    EXPECT_EQ(desktop.host().invoke("qvx_version").value, Json("1.7.2"));
}

// Someone's folder bind-mounted at the preview folder's name is not our previews: a start
// leaves every file of it, and the mount itself.
TEST(Setup, BindMountAtThePreviewFolderKeepsItsFilesThroughAStart) {
    Desktop desktop;
    const stdfs::path trip = desktop.root() / "home" / "Pictures" / "trip";
    stdfs::create_directories(trip / "day2");
    for (int i = 1; i <= 5; ++i)
        std::ofstream(trip / ("IMG_" + std::to_string(i) + ".JPG")) << "photo " << i;
    std::ofstream(trip / "day2" / "IMG_6.JPG") << "photo 6";
    const stdfs::path preview = desktop.root() / "cache" / kAppIdentifier / kPreviewFolderName;
    stdfs::create_directories(preview);
    // A bind mount shows the same files under two paths, so deleting through `preview` would
    // delete the photos in `trip`. Both folders must exist before it is made. Declared after
    // `desktop`, it is destroyed before the temporary folder goes.
    qvx::testing_support::BindMount bind(trip, preview);
    if (!bind.mounted())
        GTEST_SKIP() << "this machine refuses a bind mount (root is needed): " << bind.why_not();

    // A mounted folder costs no more than a warning in the log, so set-up must still succeed here.
    ASSERT_TRUE(desktop.run_setup());
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(read(trip / ("IMG_" + std::to_string(i) + ".JPG")), "photo " + std::to_string(i));
    EXPECT_EQ(read(trip / "day2" / "IMG_6.JPG"), "photo 6");
    EXPECT_EQ(read(preview / "IMG_1.JPG"), "photo 1");  // still mounted
}

// A replacement a kill interrupted in the last download's destination is finished at the next
// start: the incoming file, whole under its "_qvx_replace_" name, is put over the old one. The
// temporary of a file in flight when the job was killed, or when the disk went away, is
// removed; a file of another name like it stays.
TEST(Setup, FinishesAnInterruptedReplacementInTheLastDestination) {
    qvx::testing_support::TempDir pictures;
    const stdfs::path dest = pictures.path() / "trip";
    // The path goes into the JSON unescaped, which works as long as it holds no quote or
    // backslash.
    Desktop desktop(R"({"lastDownloadDestination": ")" + dest.string() + R"("})");
    stdfs::create_directories(dest);
    std::ofstream(dest / "IMG_1.JPG") << "old";
    std::ofstream(dest / "_qvx_replace_IMG_1.JPG") << "new";
    std::ofstream(dest / ".IMG_2.JPG.quonderavelix-0a1b2c3d.part") << "half";
    // Differs from the name above only by the missing "quonderavelix-0a1b2c3d" piece, which shows
    // that a leading dot and a ".part" ending are not enough to have a file removed.
    std::ofstream(dest / ".IMG_2.JPG.part") << "someone else's";
    ASSERT_TRUE(desktop.run_setup());
    EXPECT_EQ(read(dest / "IMG_1.JPG"), "new");
    EXPECT_FALSE(stdfs::exists(dest / "_qvx_replace_IMG_1.JPG"));
    EXPECT_FALSE(stdfs::exists(dest / ".IMG_2.JPG.quonderavelix-0a1b2c3d.part"));
    EXPECT_EQ(read(dest / ".IMG_2.JPG.part"), "someone else's");
}

// A download's HEIC conversion cut by a kill left its note: the next start tells how many
// photos stay HEIC there (those whose JPEG was made, which names them, or that are gone, do not
// count; a JPEG of that name the program did not make does not convert a photo), once, and the
// note is gone.
TEST(Setup, TellsADownloadsConversionThatAKillCutShort) {
    qvx::testing_support::TempDir pictures;
    Desktop desktop;
    std::ofstream(pictures.path() / "IMG_1.HEIC") << "h";
    const std::vector<std::uint8_t> jpeg = with_source_note(
        {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x04, 0x00, 0x01, 0xFF, 0xDA, 0x00, 0x02, 0xFF, 0xD9},
        SourceNote{"IMG_1.HEIC", 1});
    // Binary mode keeps the bytes exactly as built, so the source note in the JPEG can be read
    // back.
    std::ofstream(pictures.path() / "IMG_1.jpg", std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()),
               static_cast<std::streamsize>(jpeg.size()));
    std::ofstream(pictures.path() / "IMG_2.HEIC") << "h";
    std::ofstream(pictures.path() / "IMG_3.heic") << "h";
    std::ofstream(pictures.path() / "IMG_3.jpg") << "someone else's";
    const stdfs::path note = download::conversion_note_path(desktop.log_file().parent_path());
    // Of these five names two count. IMG_1 has a JPEG that names it as its source, IMG_4 does not
    // exist, and the name leading out of the folder is not counted. IMG_2 has no JPEG, and the one
    // beside IMG_3 carries no source note, so `stayHeic` is 2.
    ASSERT_TRUE(download::write_conversion_note(
        note, pictures.path().string(),
        {"IMG_1.HEIC", "IMG_2.HEIC", "IMG_3.heic", "IMG_4.HEIC", "../IMG_2.HEIC"}));
    ASSERT_TRUE(desktop.run_setup());
    EXPECT_FALSE(stdfs::exists(note));
    const Json told = desktop.host().invoke("qvx_download_cut_heic").value;
    EXPECT_EQ(told, Json({{"destination", pictures.path().string()}, {"stayHeic", 2}}));
    // The first answer emptied the slot set-up had filled, so a page that asks again is told
    // nothing.
    EXPECT_EQ(desktop.host().invoke("qvx_download_cut_heic").value, Json(nullptr));
    EXPECT_NE(read(desktop.log_file())
                  .find("conversão HEIC do último download interrompida: 2 "
                        "foto(s) continua(m) HEIC em " +
                        pictures.path().string()),
              std::string::npos);
}

TEST(Setup, TheTrayMenuSpeaksEnglish) {
    override_ui_language(true);
    const auto spec = tray_spec();
    ASSERT_EQ(spec.menu.size(), 4u);
    EXPECT_EQ(spec.menu[0].id, "open");
    EXPECT_EQ(spec.menu[0].text, "Open Quonderavelix");
    EXPECT_EQ(spec.menu[1].id, "settings");
    EXPECT_EQ(spec.menu[1].text, "Settings\u2026");
    EXPECT_EQ(spec.menu[3].id, "quit");
    EXPECT_EQ(spec.menu[3].text, "Quit");
    // The override outlasts the test, so Portuguese is put back for tests that run later in the
    // same process.
    override_ui_language(false);
}

TEST(Setup, StartMinimizedLeavesOnlyTheTrayUntilOpenIsChosen) {
    Desktop desktop(R"({"startMinimized": true})");
    ASSERT_TRUE(desktop.run_setup());
    EXPECT_FALSE(desktop.host().window().visible);
    EXPECT_TRUE(desktop.host().tray());
    // Hidden and minimized at once, so "open" has to undo both states and not just show the
    // window.
    desktop.host().set_window({.exists = true, .visible = false, .minimized = true});
    desktop.host().click_tray_item("open");
    const auto window = desktop.host().window();
    EXPECT_TRUE(window.visible);
    EXPECT_FALSE(window.minimized);
    EXPECT_TRUE(window.focused);
}

TEST(Setup, TrayAndNotificationClicks) {
    Desktop desktop(R"({"startMinimized": true})");
    ASSERT_TRUE(desktop.run_setup());
    HeadlessHost& host = desktop.host();

    // The window starts hidden, so if one of these three events wrongly opened it, the single
    // check after them would fail.
    host.click_tray_icon(host::TrayIconEvent::other);
    host.click_notification("dismissed");
    host.click_tray_item("unknown");
    EXPECT_FALSE(host.window().visible);

    host.click_tray_item("settings");
    EXPECT_TRUE(host.window().visible);
    const auto events = host.events("qvx://open-settings");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].value, Json(nullptr));

    host.set_window({.exists = true, .visible = false});
    // Of the icon's events tried here, the release of the left button opens the window, while
    // `other` above left it hidden.
    host.click_tray_icon(host::TrayIconEvent::left_click_up);
    EXPECT_TRUE(host.window().visible);
    host.set_window({.exists = true, .visible = false});
    host.click_notification("tap");
    EXPECT_TRUE(host.window().visible);

    // A failing emit does not undo the shown window.
    host.set_window({.exists = true, .visible = false});
    // Makes the open-settings event fail. The window is hidden again first, so that its being
    // visible afterwards is the work of this click.
    host.set_faults({.emit = "no page"});
    host.click_tray_item("settings");
    EXPECT_TRUE(host.window().visible);

    host.set_faults({});
    host.click_tray_item("quit");
    // The list holds one code, so none of the earlier clicks asked the program to exit.
    EXPECT_EQ(host.exit_codes(), std::vector<int>{0});
}

TEST(Setup, CloseHidesOrQuitsByTheSetting) {
    Desktop desktop;
    ASSERT_TRUE(desktop.run_setup());
    HeadlessHost& host = desktop.host();
    // keepRunningInBackground is on by default: the window hides, nothing exits.
    EXPECT_TRUE(host.request_close());
    EXPECT_FALSE(host.window().visible);
    EXPECT_TRUE(host.exit_codes().empty());

    // Changes the live state after set-up, not the file, so the close handler has to read the
    // current value and not the snapshot set-up took.
    desktop.app().state().settings.with([](Settings& s) { s.keep_running_in_background = false; });
    // The first close left the window hidden; it is shown again so that the second close starts
    // from an open window.
    host.click_tray_item("open");
    // False lets the close go ahead: the window is gone and the program exits with 0. True, as
    // above, means the close was turned into a hide.
    EXPECT_FALSE(host.request_close());
    EXPECT_EQ(host.exit_codes(), std::vector<int>{0});
    EXPECT_FALSE(host.window().exists);
}

TEST(Setup, WindowHideAndSecondLaunch) {
    Desktop desktop;
    ASSERT_TRUE(desktop.run_setup());
    HeadlessHost& host = desktop.host();
    EXPECT_EQ(host.invoke("qvx_window_hide").value, Json(nullptr));
    EXPECT_FALSE(host.window().visible);
    EXPECT_EQ(host.invoke("qvx_window_hide").value, Json(nullptr));  // already hidden

    host.set_window({.exists = true, .visible = false, .minimized = true});
    on_second_instance(desktop.app());
    EXPECT_TRUE(host.window().visible);
    EXPECT_FALSE(host.window().minimized);
    EXPECT_TRUE(host.window().focused);

    // Without a window both only answer.
    host.set_window({.exists = false});
    // The steps above may already have left requests in the list, so the test compares counts and
    // does not expect it to be empty.
    const auto before = host.window_requests().size();
    EXPECT_EQ(host.invoke("qvx_window_hide").value, Json(nullptr));
    show_main_window(desktop.app());
    EXPECT_EQ(host.window_requests().size(), before);
}

TEST(Setup, StartAtSignInChangesOnlyOnADifference) {
    struct Case {
        bool wanted;
        bool registered;
        std::vector<std::string> changes;
    };
    // Set-up acts only where the two flags differ: wanted but not registered gives one "enable",
    // registered but not wanted gives one "disable".
    const Case cases[] = {
        {false, false, {}},
        {true, true, {}},
        {true, false, {"enable"}},
        {false, true, {"disable"}},
    };
    for (const auto& c : cases) {
        Desktop desktop(c.wanted ? R"({"openAtLogin": true})" : R"({"openAtLogin": false})");
        // Must come before `run_setup`, which compares this registration with the setting. A new
        // `Desktop` for each case keeps the recorded changes apart.
        desktop.host().set_autostart(c.registered);
        ASSERT_TRUE(desktop.run_setup());
        EXPECT_EQ(desktop.host().autostart_changes(), c.changes) << c.wanted << " " << c.registered;
    }
}

TEST(Setup, AFailingSignInRegistrationIsLoggedAndStartUpGoesOn) {
    Desktop desktop(R"({"openAtLogin": true})");
    // Both steps fail, yet the log names "read-only", the error of the change: a failed query does
    // not keep the change from being tried.
    desktop.host().set_faults({.autostart_query = "no answer", .autostart_change = "read-only"});
    ASSERT_TRUE(desktop.run_setup());
    EXPECT_NE(read(desktop.log_file())
                  .find("[ERRO] não foi possível ajustar a abertura automática: read-only"),
              std::string::npos);
    EXPECT_TRUE(desktop.host().window().visible);
    // The setting keeps the user's wish although the registration failed.
    EXPECT_TRUE(desktop.app().state().settings.snapshot().open_at_login);
}

TEST(Setup, ATrayThatCannotBeShownDoesNotStopStartUp) {
    Desktop desktop;
    desktop.host().set_faults({.tray = "no tray host"});
    ASSERT_TRUE(desktop.run_setup());
    EXPECT_TRUE(desktop.host().window().visible);
}

TEST(Setup, HooksRunOnlyWithAProviderAndTheirFailureStopsStartUp) {
    int watcher_calls = 0;
    int update_calls = 0;
    SetupHooks hooks{.start_device_watcher = [&](const App&) -> std::expected<void, std::string> {
                         ++watcher_calls;
                         return {};
                     },
                     .start_update_thread = [&](const App&) -> std::expected<void, std::string> {
                         ++update_calls;
                         return {};
                     }};
    StateSources no_provider;
    // A factory that returns null differs from no factory at all: set-up replaces only an absent
    // one with the default, so this is how a test gets a state without a provider.
    no_provider.portable_devices = [] { return nullptr; };
    Desktop desktop;
    ASSERT_TRUE(desktop.run_setup(hooks, std::move(no_provider)));
    EXPECT_EQ(watcher_calls, 0);  // no provider here
    EXPECT_EQ(update_calls, 1);
    // The start time is set in the same branch that starts the watcher, so without a provider it
    // stays empty.
    EXPECT_FALSE(desktop.app().state().device.snapshot().watch_started_at);

    Desktop failing;
    hooks.start_update_thread = [](const App&) -> std::expected<void, std::string> {
        return std::unexpected(std::string("no thread"));
    };
    // The update hook's error comes back as it is, whereas a watcher error would get the prefix
    // "thread de vigilância: ".
    EXPECT_EQ(failing.run_setup(hooks).error(), "no thread");
}

TEST(Folders, FollowTheXdgRules) {
    // A relative value and an empty one both count as not set: "relative/ignored" gives way to
    // /home/ana/.config, and the empty state folder to /home/ana/.local/state. The absolute cache
    // path is used as given.
    const auto folders =
        resolve_app_folders(env::table_env({{"HOME", "/home/ana"},
                                            {"XDG_CONFIG_HOME", "relative/ignored"},
                                            {"XDG_STATE_HOME", ""},
                                            {"XDG_CACHE_HOME", "/var/cache/ana"},
                                            {"XDG_RUNTIME_DIR", "/run/user/1000"}}));
    ASSERT_TRUE(folders);
    EXPECT_EQ(folders->config, "/home/ana/.config/com.quonderavelix.windows");
    EXPECT_EQ(folders->logs, "/home/ana/.local/state/com.quonderavelix.windows/logs");
    EXPECT_EQ(folders->cache, "/var/cache/ana/com.quonderavelix.windows");
    // The runtime folder and the autostart folder are used without the application's identifier,
    // unlike the config, logs and cache folders.
    EXPECT_EQ(folders->instance, "/run/user/1000");
    EXPECT_EQ(folders->autostart, "/home/ana/.config/autostart");
    EXPECT_EQ(preview_folder(*folders),
              "/var/cache/ana/com.quonderavelix.windows/Quonderavelix-preview");

    const auto no_runtime = resolve_app_folders(env::table_env({{"HOME", "/h"}}));
    ASSERT_TRUE(no_runtime);
    // Without XDG_RUNTIME_DIR the instance folder falls back to the application's cache folder,
    // here under /h/.cache because XDG_CACHE_HOME is not set either.
    EXPECT_EQ(no_runtime->instance, "/h/.cache/com.quonderavelix.windows");
}

}  // namespace
}  // namespace qvx::shell
