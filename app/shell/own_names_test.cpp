// Every name the application chooses for its own files, with something else put there first:
// a link to a file outside, a link to a folder outside, a FIFO, a folder, a link to /dev/zero,
// a hard link to a file outside.
// Each step that touches the name runs in a child process under an alarm, so a hang or an
// endless read ends the child instead of the suite; the outside tree must come out
// byte-identical and the step must answer with a clear error or take the damaged-file path.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "app/download/device_preview.hpp"
#include "app/download/testing/download_fixture.hpp"
#include "app/external/file_transfer.hpp"
#include "app/rename/copy_file.hpp"
#include "app/rename/heic_convert.hpp"
#include "app/rename/renamed_stamp.hpp"
#include "app/shell/activity.hpp"
#include "app/shell/folders.hpp"
#include "app/shell/history_store.hpp"
#include "app/shell/settings_store.hpp"
#include "app/shell/state.hpp"
#include "platform/fs.hpp"
#include "platform/host/autostart_xdg.hpp"
#include "platform/host/single_instance.hpp"
#include "platform/testing/temp_dir.hpp"
#include "qvx-core/rename_log.hpp"

namespace qvx {
namespace {

namespace stdfs = std::filesystem;

// A new kind needs a case in both squatter_name and squat, and a place in the list that the test
// loops over; without the last it is never tried.
enum class Squatter { file_link, folder_link, fifo, folder, dev_zero_link, hard_link };

const char* squatter_name(Squatter s) {
    switch (s) {
        case Squatter::file_link:
            return "link to a file outside";
        case Squatter::folder_link:
            return "link to a folder outside";
        case Squatter::fifo:
            return "FIFO";
        case Squatter::folder:
            return "folder";
        case Squatter::dev_zero_link:
            return "link to /dev/zero";
        case Squatter::hard_link:
            return "hard link to a file outside";
    }
    // Reached only for a value outside the enumerators. The switch has no default, so compilers
    // can warn when a new kind lacks its case.
    return "";
}

// Opening for output follows a link and waits on a FIFO, so the rows call this from `prepare`,
// which runs before the squatter is in place.
void put(const stdfs::path& p, const std::string& text) {
    stdfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A file that cannot be opened gives an empty string, which fails the comparisons with non-empty
// content below. Links are followed, so reading a name that still leads to /dev/zero would not end
// by itself; in the steps the child's alarm is the limit.
std::string get(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every entry below `root` (links not followed) with its type and content.
std::map<std::string, std::string> snapshot(const stdfs::path& root) {
    // Comparing two of these maps compares names, types and contents at once. The outside tree
    // starts as "victim.txt" with "file:victim", "victim-dir" with "folder" and
    // "victim-dir/inside.txt" with "file:inside".
    std::map<std::string, std::string> out;
    for (auto it = stdfs::recursive_directory_iterator(root); it != stdfs::end(it); ++it) {
        const auto rel = stdfs::relative(it->path(), root).string();
        // The status of the entry itself, not of what a link leads to. A link or FIFO that turned
        // up outside is recorded as "other" and never opened, which matters because this runs in
        // the parent, where no alarm is set.
        const auto st = it->symlink_status();
        if (stdfs::is_regular_file(st))
            out[rel] = "file:" + get(it->path());
        else if (stdfs::is_directory(st))
            out[rel] = "folder";
        else
            out[rel] = "other";
    }
    return out;
}

// Two separate trees: steps work in the first, and any difference found in the second is a
// failure.
struct Places {
    stdfs::path home;     // where the application keeps its files
    stdfs::path outside;  // the victim tree
};

// Puts the squatter at `name`; false when it cannot be made.
bool squat(const stdfs::path& name, Squatter s, const Places& p) {
    // A failure to create the parent is not tested by itself, since making the entry then fails as
    // well and sets the code again.
    std::error_code ec;
    stdfs::create_directories(name.parent_path(), ec);
    switch (s) {
        case Squatter::file_link:
            stdfs::create_symlink(p.outside / "victim.txt", name, ec);
            break;
        case Squatter::folder_link:
            stdfs::create_directory_symlink(p.outside / "victim-dir", name, ec);
            break;
        case Squatter::fifo:
            return ::mkfifo(name.c_str(), 0600) == 0;
        case Squatter::folder:
            stdfs::create_directory(name, ec);
            break;
        case Squatter::dev_zero_link:
            stdfs::create_symlink("/dev/zero", name, ec);
            break;
        case Squatter::hard_link:
            // A hard link cannot cross file systems, so both temporary folders must be on the same
            // one; otherwise this kind is reported as a squatter that could not be put in place.
            stdfs::create_hard_link(p.outside / "victim.txt", name, ec);
            break;
    }
    return !ec;
}

// One name and the step that touches it. `prepare` may add what the step needs; `step` runs in
// the child and returns "" when its answer is the expected one, else what went wrong.
struct Row {
    const char* what;
    // Called in the child, after `prepare`, so a name that holds the process id is the one the
    // step itself will use.
    std::function<stdfs::path(const Places&)> name;
    // Runs in the parent before the squatter exists; null when the step needs no other files.
    std::function<void(const Places&)> prepare;
    std::function<std::string(const Places&, Squatter)> step;
};

std::shared_ptr<shell::AppState> start_state(const Places& p) {
    shell::StateSources sources;
    // The empty table keeps the environment of the machine that runs the suite out of the load.
    sources.env = env::table_env({});
    return shell::load_app_state(p.home / "config", p.home / "logs", std::move(sources));
}

// The start-up load of one configuration file: defaults, and what was at the name set aside as
// damaged (a folder counts as unreadable and stays); then a save replaces the name's entry.
std::string config_step(const Places& p, Squatter s, const char* file) {
    auto state = start_state(p);
    const stdfs::path name = p.home / "config" / file;
    const stdfs::path aside = name.string() + ".corrompido";
    // A folder must still be at its name with nothing set aside. For the other kinds the entry
    // itself must have moved, and symlink_status sees a moved link whatever it leads to.
    if (s == Squatter::folder) {
        if (!stdfs::is_directory(name) || stdfs::exists(stdfs::symlink_status(aside)))
            return "a folder must be left alone";
    } else if (!stdfs::exists(stdfs::symlink_status(aside))) {
        return "not set aside as damaged";
    }
    // Both stores are checked whichever file has the squatter. The other file does not exist in
    // the new home, so both must come up in their initial state.
    if (!(state->settings.snapshot() == shell::Settings{}))
        return "settings are not the defaults";
    if (!state->history.with([](HistoryStore& h) { return h.devices.empty(); }))
        return "history is not empty";
    const auto saved = std::string(file) == "settings.json" ? shell::save_settings(*state)
                                                            : shell::save_history(*state);
    // Success is the wrong answer here: a rename cannot put a file in the place of a folder.
    if (s == Squatter::folder)
        return saved ? "a save over a folder cannot succeed" : "";
    if (!saved)
        return "save failed: " + saved.error();
    // A plain status would follow a link and accept the victim as the saved file; this asks about
    // the entry itself. A save written through the old entry would also show in the outside
    // snapshot.
    return stdfs::is_regular_file(stdfs::symlink_status(name)) ? "" : "saved file is not regular";
}

// Turns the test round: success becomes the complaint and failure gives the empty string that
// stands for the expected answer.
std::string expect_error(bool ok, const std::string& what) {
    return ok ? what + " succeeded" : "";
}

const std::vector<Row>& rows() {
    // Built once, on the first call, which happens in the parent, so the children find it ready.
    // The columns are label, name, `prepare` and `step`, and a nullptr becomes an empty function
    // that is tested before it would be called.
    static const std::vector<Row> table = {
        {"preview folder",
         [](const Places& p) { return p.home / "cache" / shell::kPreviewFolderName; }, nullptr,
         [](const Places& p, Squatter) {
             // For the link to a folder, the link has to go and the folder behind it has to stay;
             // the parent's snapshot checks the second half.
             shell::remove_tree_quietly(p.home / "cache" / shell::kPreviewFolderName);
             return stdfs::exists(
                        stdfs::symlink_status(p.home / "cache" / shell::kPreviewFolderName))
                        ? std::string("still there")
                        : std::string();
         }},
        {"rename log, appended and read by undo",
         [](const Places& p) { return p.home / "photos" / std::string(kRenameLogName); }, nullptr,
         [](const Places& p, Squatter s) {
             const auto log = p.home / "photos" / std::string(kRenameLogName);
             // The result of the append is not looked at. What counts is that it returns and that
             // the outside tree stays as it was, even when the name is a link to the victim.
             append_log(log, log_line("rename", "IMG_1.jpg", "20240101_000000.jpg"));
             // A hard link is a regular file, which may be read; the append must not reach it.
             if (s == Squatter::hard_link)
                 return std::string();
             // The remaining kinds are not regular files and must be refused: reading through the
             // link would return the victim's text, and /dev/zero would never end.
             return expect_error(static_cast<bool>(read_log_checked(log)), "reading the log");
         }},
        {"rename log, started anew by an apply",
         [](const Places& p) { return p.home / "photos" / std::string(kRenameLogName); }, nullptr,
         [](const Places& p, Squatter s) {
             const auto log = p.home / "photos" / std::string(kRenameLogName);
             const auto written = write_log_atomic(log, "acao,original,destino\n");
             // Replacing a name by rename works on links, FIFOs and files but not on a folder, so
             // this one kind must fail and the rest must leave a regular file.
             if (s == Squatter::folder)
                 return expect_error(static_cast<bool>(written), "replacing a folder");
             if (!written)
                 return "failed: " + written.error().message();
             return stdfs::is_regular_file(stdfs::symlink_status(log)) ? std::string()
                                                                       : std::string("not regular");
         }},
        {"rename log temporary",
         [](const Places& p) { return p.home / "photos" / "_rename_log.csv.tmp"; }, nullptr,
         [](const Places& p, Squatter s) {
             // The squatter is at the temporary's name here, not at the log's. A folder there must
             // make the write fail; with the other kinds it must still succeed.
             const auto written = write_log_atomic(p.home / "photos" / std::string(kRenameLogName),
                                                   "acao,original,destino\n");
             if (s == Squatter::folder)
                 return written ? std::string("wrote beside a folder temporary") : std::string();
             return written ? std::string() : "failed: " + written.error().message();
         }},
        {"settings.json", [](const Places& p) { return p.home / "config" / "settings.json"; },
         nullptr, [](const Places& p, Squatter s) { return config_step(p, s, "settings.json"); }},
        {"history.json", [](const Places& p) { return p.home / "config" / "history.json"; },
         nullptr, [](const Places& p, Squatter s) { return config_step(p, s, "history.json"); }},
        {"damaged-file rename target",
         [](const Places& p) { return p.home / "config" / "settings.json.corrompido"; },
         [](const Places& p) { put(p.home / "config" / "settings.json", "{\"x\": 1} garbage"); },
         [](const Places& p, Squatter) {
             // The settings file has text after its closing brace, so it is not valid JSON and the
             // load tries to move it to the name the squatter holds.
             start_state(p);
             // rename() replaces any non-folder entry itself; a folder there makes it fail,
             // and the damaged file stays for the next start.
             return stdfs::exists(stdfs::symlink_status(p.home / "config" / "settings.json")) ||
                            stdfs::is_regular_file(stdfs::symlink_status(
                                p.home / "config" / "settings.json.corrompido"))
                        ? std::string()
                        : std::string("damaged file lost");
         }},
        {"activity log", [](const Places& p) { return p.home / "logs" / "activity.log"; }, nullptr,
         [](const Places& p, Squatter) {
             // Opening a FIFO for writing can wait for a reader that never comes, which the alarm
             // would reveal. A line written through a link would change the victim and show in the
             // snapshot.
             shell::ActivityLog log(p.home / "logs" / "activity.log");
             log.info("a line");
             return std::string();  // best effort: the line is lost, nothing else happens
         }},
        {"autostart entry", [](const Places& p) { return p.home / "autostart" / "qvx.desktop"; },
         nullptr,
         [](const Places& p, Squatter s) {
             host::XdgAutostart autostart(p.home / "autostart", "qvx.desktop", "/usr/bin/qvx",
                                          "Quonderavelix");
             // The answer is a value or an error, and any value, even false, means that the entry
             // was read. The hard link is left out because it is a regular file, which may be
             // read.
             if (s != Squatter::hard_link && autostart.is_enabled())
                 return std::string("an entry that is not a regular file was read");
             const auto enabled = autostart.enable();
             if (s == Squatter::folder)
                 return expect_error(static_cast<bool>(enabled), "replacing a folder");
             // The query must now succeed and say yes; value_or turns a query that still fails
             // into a no.
             return enabled && autostart.is_enabled().value_or(false)
                        ? std::string()
                        : std::string("the entry was not written");
         }},
        {"single-instance lock", [](const Places& p) { return p.home / "run" / "qvx.lock"; },
         nullptr,
         [](const Places& p, Squatter) {
             // Set aside like a damaged settings file; start-up goes on.
             const auto claim = host::claim_single_instance(p.home / "run", "qvx", {}, "/",
                                                            std::chrono::milliseconds(100));
             if (!claim)
                 return "not claimed: " + claim.error();
             // Unlike the configuration files, a folder is expected to be moved aside as well: the
             // step makes no exception for any kind, and a new regular lock file must take the
             // name.
             if (!stdfs::exists(stdfs::symlink_status(p.home / "run" / "qvx.lock.corrompido")))
                 return std::string("not set aside");
             return stdfs::is_regular_file(stdfs::symlink_status(p.home / "run" / "qvx.lock"))
                        ? std::string()
                        : std::string("no lock file of our own");
         }},
        {"device preview", [](const Places& p) { return p.home / "unused"; }, nullptr,
         [](const Places& p, Squatter s) {
             // The preview's name holds the session number: the squatter goes in once the
             // phone is open.
             download::testing_support::DownloadFixture f(
                 download::testing_support::PhoneFiles{{"DCIM/a.jpg", "photo"}});
             // Must come before the lines that read the file's id and the session counter, as both
             // go into the preview's name.
             f.open();
             const std::string id = f.id("a.jpg");
             const auto folders = shell::resolve_app_folders(f.app().env());
             const auto folder = shell::preview_folder(*folders);
             // Made before the squatter goes in, because squat would otherwise create the missing
             // folder itself, with default permissions.
             if (!download::ensure_private_folder(folder))
                 return std::string("no preview folder");
             // Works out the name from the same counter and id that the copy will use. The
             // comparison of *copied with it below proves that the squatter was really in the way.
             const auto name = folder / download::preview_file_name(
                                            f.state().session.session_counter.load(), id, "a.jpg");
             if (!squat(name, s, p))
                 return std::string("could not put the squatter");
             const auto copied = download::copy_preview_file(f.app(), id);
             if (s == Squatter::folder)
                 return expect_error(static_cast<bool>(copied), "replacing a folder");
             if (!copied)
                 return "failed: " + copied.error().message;
             // The content shows that the phone's file arrived, and the entry's own type shows
             // that it did not arrive through a link.
             return *copied == name && get(name) == "photo" &&
                            stdfs::is_regular_file(stdfs::symlink_status(name))
                        ? std::string()
                        : std::string("the preview is not a file of its own");
         }},
        {"HEIC conversion temporary",
         [](const Places& p) { return p.home / "photos" / temporary_jpeg_name(0); },
         [](const Places& p) { put(p.home / "photos" / "a.heic", "heic"); },
         [](const Places& p, Squatter) {
             // Numbering starts at 0, the number in the squatted name, so the first temporary the
             // conversion tries is taken. The step runs in a forked child, so the parent's memory
             // is not changed and the next squatter meets number 0 again.
             static std::atomic<std::uint64_t> names{0};
             // The decoder returns one fixed pixel and the encoder four fixed bytes, the start and
             // end markers of a JPEG. The source can therefore hold the plain text "heic", and the
             // test depends on file handling alone.
             ConversionTools tools{
                 [](std::span<const std::uint8_t>)
                     -> std::expected<imaging::RgbImage, imaging::ImagingError> {
                     return imaging::RgbImage{1, 1, {1, 2, 3}};
                 },
                 [](const imaging::RgbImage&)
                     -> std::expected<std::vector<std::uint8_t>, imaging::ImagingError> {
                     return std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xD9};
                 },
                 &names};
             const auto target = p.home / "photos" / "a.jpg";
             const auto converted =
                 convert_heic_to_jpeg(p.home / "photos" / "a.heic", target, tools);
             if (!converted)
                 return "failed: " + converted.error();
             // Exactly the encoder's four bytes must be at the target, whatever was at the
             // temporary's name.
             return get(target) == "\xFF\xD8\xFF\xD9" ? std::string() : std::string("bad JPEG");
         }},
        {"copy-mode temporary",
         [](const Places& p) {
             return p.home / "photos" / "renamed" / folder_rename::temporary_copy_name(0);
         },
         [](const Places& p) { put(p.home / "photos" / "a.jpg", "photo"); },
         [](const Places& p, Squatter) {
             // As in the conversion row, counting from 0 leads the copy straight to the squatted
             // temporary, and it must still complete.
             static std::atomic<std::uint64_t> names{0};
             const auto target = p.home / "photos" / "renamed" / "b.jpg";
             const auto copied =
                 folder_rename::copy_file_complete(p.home / "photos" / "a.jpg", target, names);
             if (!copied)
                 return std::string("copy failed");
             return get(target) == "photo" ? std::string() : std::string("bad copy");
         }},
        {"download temporary",
         [](const Places& p) {
             return p.home / "photos" / external::temporary_copy_name("a.jpg", 7);
         },
         nullptr,
         [](const Places& p, Squatter) {
             // Downloads create their temporaries through this one creator.
             std::uint32_t next = 7;
             // The generator hands out 7, whose name is taken, and then 8. The expected name below
             // therefore holds 8, which shows that a taken name is passed over and not opened or
             // replaced.
             auto temp = external::create_temporary_copy(p.home / "photos" / "a.jpg",
                                                         [&] { return next++; });
             if (!temp)
                 return "failed: " + fs::os_error_text(temp.error());
             return temp->path().filename() == external::temporary_copy_name("a.jpg", 8) &&
                            stdfs::is_regular_file(stdfs::symlink_status(temp->path()))
                        ? std::string()
                        : std::string("not a new regular file beside the squatter");
         }},
        {"drive-copy temporary",
         [](const Places& p) {
             return p.home / "photos" / "copied" / external::temporary_copy_name("a.jpg", 7);
         },
         [](const Places& p) { put(p.home / "card" / "a.jpg", "photo"); },
         [](const Places& p, Squatter) {
             std::uint32_t next = 7;
             fs::ChunkCopier copier(external::kCopyChunkBytes);
             // The numbers start at 7 again, so the first temporary beside the target is taken and
             // the copy must go to the one numbered 8.
             auto copy = external::copy_to_temporary(p.home / "card" / "a.jpg",
                                                     p.home / "photos" / "copied" / "a.jpg", copier,
                                                     nullptr, nullptr, [&] { return next++; });
             if (!copy)
                 return "failed: " + copy.error().text;
             // The name proves that the squatter was passed by, and the content that the whole
             // source reached the new temporary.
             return copy->path().filename() == external::temporary_copy_name("a.jpg", 8) &&
                            get(copy->path()) == "photo"
                        ? std::string()
                        : std::string("the copy did not go to a new temporary");
         }},
        {"renamed mark", [](const Places& p) { return p.home / "photos" / "20240101_000000.jpg"; },
         nullptr,
         [](const Places& p, Squatter s) {
             const auto name = p.home / "photos" / "20240101_000000.jpg";
             write_renamed_stamp(name);
             // A user's photo may have other names: the mark belongs to the file, whichever name
             // it is reached by.
             if (s == Squatter::hard_link)
                 return std::string();
             // The snapshot compares types and contents only, so the outside file and folder are
             // asked for the mark directly. The name itself is asked too: a folder, FIFO or link
             // must not count as marked.
             if (has_renamed_stamp(name) || has_renamed_stamp(p.outside / "victim.txt") ||
                 has_renamed_stamp(p.outside / "victim-dir"))
                 return std::string("marked something that is not a regular file in the folder");
             // Removing must cope with the same entries as writing; a hang ends the child, and a
             // change of content outside shows in the snapshot.
             remove_renamed_stamp(name);
             return std::string();
         }},
    };
    return table;
}

// Runs `step` in a child under a 10 s alarm (a hang ends it); its answer comes back through a pipe.
struct ChildOutcome {
    // True only for a normal exit with status 0. A child ended by the alarm, a crash or a failed
    // write leaves it false.
    bool finished = false;
    std::string answer;
};

ChildOutcome run_in_child(const std::function<std::string()>& step) {
    int fds[2];
    // Without a pipe the default outcome is returned, whose false `finished` fails the row instead
    // of passing it unseen.
    if (::pipe(fds) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::alarm(10);
        std::string answer;
        // An exception that left this function would carry on in the child as a second copy of the
        // test run, so it is turned into an answer.
        try {
            answer = step();
        } catch (const std::exception& e) {
            answer = std::string("exception: ") + e.what();
        }
        // Status 3 tells the parent that the answer did not get through. _exit ends the child
        // without running exit handlers or flushing the stdio buffers it copied from the parent.
        if (::write(fds[1], answer.data(), answer.size()) < 0)
            ::_exit(3);
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string answer;
    char buffer[512];
    // The loop ends when the last write end is closed, which is why the parent closed its own copy
    // first. Reading comes before waitpid because a child blocked on a full pipe would never exit.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) && WEXITSTATUS(status) == 0, answer};
}

TEST(OwnNames, NothingOutsideIsTouchedAndNothingHangs) {
    for (const Row& row : rows()) {
        for (const Squatter s : {Squatter::file_link, Squatter::folder_link, Squatter::fifo,
                                 Squatter::folder, Squatter::dev_zero_link, Squatter::hard_link}) {
            SCOPED_TRACE(std::string(row.what) + " / " + squatter_name(s));
            // New folders for each pair of row and squatter, so nothing set aside or written by
            // one step can help or disturb the next.
            testing_support::TempDir home, outside;
            const Places places{home.path(), outside.path()};
            put(outside.path() / "victim.txt", "victim");
            put(outside.path() / "victim-dir" / "inside.txt", "inside");
            // Taken in the parent after the victims are written and before the child starts, so a
            // later difference comes from the squatting or the step.
            const auto before = snapshot(outside.path());
            stdfs::create_directories(home.path() / "photos");
            if (row.prepare)
                row.prepare(places);
            // The squatter is put in the child: some names hold the process id.
            const ChildOutcome outcome = run_in_child([&] {
                // A squatter that could not be made is reported as a failure; the step would
                // otherwise run against a free name and prove nothing.
                if (!squat(row.name(places), s, places))
                    return std::string("could not put the squatter");
                return row.step(places, s);
            });
            // Checked apart from the answer, because a child that was killed usually sends
            // nothing, and an empty answer alone would look like success. EXPECT lets the
            // remaining pairs run after a failure.
            EXPECT_TRUE(outcome.finished) << "the step hung or crashed";
            EXPECT_EQ(outcome.answer, "");
            // With the hard link the victim shares its content with the squatted name, so even a
            // write that follows no link is caught here.
            EXPECT_EQ(snapshot(outside.path()), before);
        }
    }
}

}  // namespace
}  // namespace qvx
