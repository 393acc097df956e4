#include "app/download/download_loop.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

#include <fmt/format.h>

#include "app/download/download_end.hpp"
#include "app/download/testing/fake_session.hpp"
#include "app/shell/language.hpp"
#include "platform/fd_io.hpp"
#include "platform/fs.hpp"
#include "platform/host/headless.hpp"
#include "platform/testing/temp_dir.hpp"

namespace qvx::download {
namespace {

using device::DeviceError;
using device::DeviceErrorKind;
using testing_support::FakeSession;

std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class DownloadLoopTest : public ::testing::Test {
  protected:
    // A file on the fake device and its task; `size` is what the device announces.
    DownloadTask& add(const std::string& name, const std::string& data,
                      std::optional<std::uint64_t> size = std::nullopt, bool deletable = true) {
        const std::string id = "o" + std::to_string(tasks.size());
        session.files[id].data = data;
        DownloadTask task;
        task.item.id = id;
        task.item.name = name;
        task.item.size = size ? size : std::optional<std::uint64_t>(data.size());
        task.target_name = name;
        task.deletable = deletable;
        tasks.push_back(task);
        return tasks.back();
    }

    LoopResult run(bool delete_requested = false) {
        ProgressEmitter progress(host, 1, [this] { return now; });
        LoopInput input{session, tasks, dest.string(), cancel, delete_requested, {}};
        return run_download_loop(input, progress);
    }

    std::vector<OutcomeKind> kinds(const LoopResult& r) {
        std::vector<OutcomeKind> out;
        for (const FileOutcome& o : r.outcomes)
            out.push_back(o.kind);
        return out;
    }

    std::vector<std::string> dest_entries() {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(dest))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    qvx::testing_support::TempDir dir;
    std::filesystem::path dest = dir.path() / "dest";
    FakeSession session;
    std::vector<DownloadTask> tasks;
    device::CancelFlag cancel = device::make_cancel_flag();
    host::HeadlessHost host;
    std::chrono::steady_clock::time_point now{};
};

TEST_F(DownloadLoopTest, CopiesEveryFileUnderItsNameWithTheDeviceDate) {
    add("a.jpg", "alpha").item.modified = DateTime::from_unix(1'700'000'000);
    add("b.mov", "bravo!!").item.created = DateTime::from_unix(1'600'000'000);
    add("c.txt", "c").item.size.reset();  // unknown size: whatever arrives is accepted
    std::filesystem::create_directories(dest);
    const LoopResult r = run();
    using K = OutcomeKind;
    EXPECT_EQ(kinds(r), (std::vector<K>{K::downloaded, K::downloaded, K::downloaded}));
    EXPECT_EQ(dest_entries(), (std::vector<std::string>{"a.jpg", "b.mov", "c.txt"}));
    // Both times are set (before anything reads the files): some drivers keep neither
    // otherwise.
    for (const auto& [name, ns] : {std::pair{"a.jpg", 1'700'000'000'000'000'000},
                                   std::pair{"b.mov", 1'600'000'000'000'000'000}}) {
        const auto st = fs::stat(dest / name, false);
        ASSERT_TRUE(st) << name;
        EXPECT_EQ(st->times.modified_ns, ns) << name;
        EXPECT_EQ(st->times.accessed_ns, ns) << name;
    }
    EXPECT_EQ(read_all(dest / "b.mov"), "bravo!!");
    EXPECT_FALSE(r.cancelled);
    EXPECT_TRUE(session.deletes.empty());

    // The last event completes the job and carries every byte.
    const auto events = host.events(kDownloadProgressEvent);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().value["filesDone"], 3);
    EXPECT_EQ(events.back().value["bytesDone"], 13);
    EXPECT_EQ(events.back().value["bytesTotal"], 12);  // the file of unknown size adds nothing
    EXPECT_TRUE(events.back().value["current"].is_null());
}

TEST_F(DownloadLoopTest, SizeChecksLeaveNothingBehindAndTheDeviceCopyInPlace) {
    add("short.jpg", "abc", 10);  // the device sends less than it announced
    add("ok.jpg", "fine");
    const LoopResult r = run(true);
    ASSERT_EQ(r.outcomes[0].kind, OutcomeKind::failed);
    EXPECT_EQ(std::get<SizeMismatch>(*r.outcomes[0].failure), (SizeMismatch{10, 3}));
    EXPECT_EQ(r.outcomes[1].kind, OutcomeKind::downloaded);
    EXPECT_EQ(dest_entries(), (std::vector<std::string>{"ok.jpg"}));  // no temporary left
    EXPECT_EQ(session.deletes, (std::vector<std::string>{"o1"}));
}

TEST_F(DownloadLoopTest, ANameThatExistsIsAConflictAndIsNotRead) {
    add("a.jpg", "new");
    std::filesystem::create_directories(dest);
    std::ofstream(dest / "a.jpg") << "mine";
    const LoopResult r = run();
    EXPECT_EQ(r.outcomes[0].kind, OutcomeKind::conflict);
    EXPECT_TRUE(session.reads.empty());
    EXPECT_EQ(read_all(dest / "a.jpg"), "mine");
}

TEST_F(DownloadLoopTest, ANameThatAppearsDuringTheReadIsNeverReplaced) {
    add("a.jpg", "incoming data");
    std::filesystem::create_directories(dest);
    session.after_chunk = [&](const std::string&, std::uint64_t sent) {
        if (sent == 4)
            std::ofstream(dest / "a.jpg") << "copied by hand";
    };
    const LoopResult r = run(true);
    EXPECT_EQ(r.outcomes[0].kind, OutcomeKind::conflict);
    EXPECT_EQ(read_all(dest / "a.jpg"), "copied by hand");
    EXPECT_EQ(dest_entries(), (std::vector<std::string>{"a.jpg"}));
    EXPECT_TRUE(session.deletes.empty());
}

TEST_F(DownloadLoopTest, CancelDuringTheThirdOfFiveFiles) {
    for (int i = 0; i < 5; ++i)
        add("f" + std::to_string(i) + ".jpg", "0123456789");
    session.after_chunk = [&](const std::string& id, std::uint64_t sent) {
        if (id == "o2" && sent == 4)
            cancel->store(true);
    };
    const LoopResult r = run(true);
    using K = OutcomeKind;
    EXPECT_EQ(kinds(r), (std::vector<K>{K::downloaded, K::downloaded, K::stopped_by_cancel,
                                        K::stopped_by_cancel, K::stopped_by_cancel}));
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(dest_entries(), (std::vector<std::string>{"f0.jpg", "f1.jpg"}));
    // The files done before the cancel are done in full, their deletion included.
    EXPECT_EQ(r.outcomes[0].deletion.kind, DeleteKind::deleted);
    EXPECT_EQ(r.outcomes[1].deletion.kind, DeleteKind::deleted);
    EXPECT_EQ(session.deletes, (std::vector<std::string>{"o0", "o1"}));
    for (const auto& e : host.events(kDownloadProgressEvent))
        EXPECT_LT(e.value["filesDone"], 5);  // a stopped job never reports itself complete
}

TEST_F(DownloadLoopTest, ADeviceGoneStopsTheCopyingWithoutFurtherCalls) {
    for (int i = 0; i < 4; ++i)
        add("f" + std::to_string(i) + ".jpg", "0123456789");
    session.files["o1"].fail_after = DeviceError::of(DeviceErrorKind::Disconnected);
    session.files["o1"].fail_at = 4;
    // The first file left the device before the second was read: nothing is asked of the
    // device once it is gone.
    session.after_chunk = [&](const std::string& id, std::uint64_t) {
        if (id == "o1") {
            EXPECT_EQ(session.deletes, (std::vector<std::string>{"o0"}));
        }
    };
    const LoopResult r = run(true);
    using K = OutcomeKind;
    EXPECT_EQ(kinds(r), (std::vector<K>{K::downloaded, K::failed, K::stopped_by_disconnect,
                                        K::stopped_by_disconnect}));
    EXPECT_EQ(session.reads, (std::vector<std::string>{"o0", "o1"}));
    EXPECT_EQ(session.deletes, (std::vector<std::string>{"o0"}));
    EXPECT_FALSE(r.cancelled);
    EXPECT_EQ(dest_entries(), (std::vector<std::string>{"f0.jpg"}));
}

TEST_F(DownloadLoopTest, DeletionOnlyForAVerifiedCopyOfAKnownSize) {
    add("photo.jpg", "data");                       // deleted
    add("other.dat", "data", std::nullopt, false);  // category other
    add("unknown.jpg", "data").item.size.reset();   // no size announced
    add("empty.jpg", "", 0);                        // announced 0
    session.files["o4"].delete_error = DeviceError::of(DeviceErrorKind::AccessDenied);
    add("refused.jpg", "data");
    const LoopResult r = run(true);
    std::vector<DeleteKind> got;
    for (const FileOutcome& o : r.outcomes) {
        ASSERT_EQ(o.kind, OutcomeKind::downloaded);
        got.push_back(o.deletion.kind);
    }
    using D = DeleteKind;
    EXPECT_EQ(got, (std::vector<D>{D::deleted, D::not_deletable, D::size_unknown, D::size_unknown,
                                   D::failed}));
    EXPECT_EQ(r.outcomes[4].deletion.error->kind, DeviceErrorKind::AccessDenied);
    EXPECT_EQ(session.deletes, (std::vector<std::string>{"o0", "o4"}));
}

TEST_F(DownloadLoopTest, DeletionRulesBeyondTheFile) {
    add("a.jpg", "data");
    session.caps.canDelete = false;
    EXPECT_EQ(run(true).outcomes[0].deletion.kind, DeleteKind::device_cannot_delete);
    std::filesystem::remove(dest / "a.jpg");
    session.caps.canDelete = true;
    EXPECT_EQ(run(false).outcomes[0].deletion.kind, DeleteKind::not_requested);
    EXPECT_TRUE(session.deletes.empty());

    // A copy that no longer matches at its final place is not trusted.
    std::filesystem::create_directories(dest);
    const auto final_path = dest / "a.jpg";
    std::ofstream(final_path) << "dat";
    const DeleteOutcome d =
        delete_if_verified(session, tasks[0], true, true, cancel, final_path, true);
    EXPECT_EQ(d.kind, DeleteKind::failed);
    EXPECT_EQ(d.error->text(), "erro 0x0: cópia não conferida");
    cancel->store(true);
    EXPECT_EQ(delete_if_verified(session, tasks[0], true, true, cancel, final_path, true).kind,
              DeleteKind::cancelled);
    EXPECT_TRUE(session.deletes.empty());
}

// What happens to the destination between a file's landing and the check before its deletion
// on the device: the device keeps its copy either way, and a destination gone (a card pulled,
// its folder no longer there) is told as such rather than as a copy that did not match.
TEST_F(DownloadLoopTest, ADestinationGoneBeforeTheCheckKeepsTheDevicesCopyAndSaysSo) {
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> change;
        DeviceError error;
    };
    const DeviceError gone = DeviceError::io(std::error_code(ENODEV, std::system_category()));
    const DeviceError unconfirmed = DeviceError::other(0, "cópia não conferida");
    const Case cases[] = {
        {"the whole folder removed", [](const auto& d) { std::filesystem::remove_all(d); }, gone},
        {"the folder moved away with the file",
         [this](const auto& d) {
             std::filesystem::rename(d, dir.path() / "away");
             std::filesystem::remove(dir.path() / "away" / "a.jpg");
         },
         gone},
        {"the file alone removed", [](const auto& d) { std::filesystem::remove(d / "a.jpg"); },
         unconfirmed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tasks.clear();
        session.files.clear();
        std::filesystem::remove_all(dest);
        std::filesystem::remove_all(dir.path() / "away");
        add("a.jpg", "photo");
        ProgressEmitter progress(host, 1, [this] { return now; });
        LoopInput input{session, tasks, dest.string(), cancel, true, {}};
        input.before_step = [&](LoopStep step) {
            if (step == LoopStep::delete_on_device)
                c.change(dest);
        };
        const LoopResult r = run_download_loop(input, progress);
        ASSERT_EQ(r.outcomes[0].kind, OutcomeKind::downloaded);
        EXPECT_EQ(r.outcomes[0].deletion.kind, DeleteKind::failed);
        EXPECT_EQ(r.outcomes[0].deletion.error, c.error);
        EXPECT_TRUE(session.deletes.empty());
    }
}

TEST_F(DownloadLoopTest, TargetFailuresCreateNothing) {
    add("..", "x");
    tasks[0].target_name = "..";
    add(std::string(300, 'n') + ".jpg", "x");
    const std::string long_dest = dest.string() + "/" + std::string(4000, 'l');
    tasks[1].target_name = std::string(100, 'n') + ".jpg";  // over the system's path limit
    ProgressEmitter progress(host, 1, [this] { return now; });
    LoopInput input{session, tasks, long_dest, cancel, false, {}};
    const LoopResult r = run_download_loop(input, progress);
    EXPECT_EQ(std::get<TargetError>(*r.outcomes[0].failure), TargetError::unusable_name);
    EXPECT_EQ(std::get<TargetError>(*r.outcomes[1].failure), TargetError::path_too_long);
    EXPECT_TRUE(session.reads.empty());
    EXPECT_FALSE(std::filesystem::exists(long_dest));
}

TEST_F(DownloadLoopTest, AnUnwritableDestinationFailsEachFileWithADiskError) {
    add("a.jpg", "x");
    std::filesystem::create_directories(dir.path());
    std::ofstream(dir.path() / "file") << "x";
    ProgressEmitter progress(host, 1, [this] { return now; });
    LoopInput input{session, tasks, (dir.path() / "file" / "dest").string(), cancel, false, {}};
    const LoopResult r = run_download_loop(input, progress);
    ASSERT_EQ(r.outcomes[0].kind, OutcomeKind::failed);
    EXPECT_EQ(std::get<DeviceError>(*r.outcomes[0].failure).kind, DeviceErrorKind::Io);
}

// Our temporaries a killed download left in the destination go when the next one starts; a
// folder of that name stays.
// A disk that goes away in the middle of a file fails its write with whatever its driver says:
// ECONNABORTED from a FUSE driver that died (while the kernel may still show the folder from its
// caches), ENOTCONN after it, EIO from others. The file in flight is told that the disk is no
// longer available, in both languages; an EIO while the folder is still there and readable is
// a disk that failed. Its temporary does not stay behind where the folder remains.
TEST_F(DownloadLoopTest, AFileInFlightWhenItsDiskGoesIsToldTheDiskIsGone) {
    struct Case {
        int error;
        bool gone;  // the folder cannot be reached afterwards
        const char* reason_en;
        const char* reason_pt;
    };
    const char* gone_en = "the destination disk is no longer available";
    const char* gone_pt = "o disco de destino não está mais disponível";
    const Case cases[] = {
        {ECONNABORTED, false, gone_en, gone_pt},
        {ECONNABORTED, true, gone_en, gone_pt},
        {ENOTCONN, false, gone_en, gone_pt},
        {EIO, true, gone_en, gone_pt},
        {EIO, false, "the destination disk failed to write", "o disco de destino falhou ao gravar"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", ::strerrorname_np(c.error),
                                 c.gone ? "folder gone" : "folder still there"));
        tasks.clear();
        session.files.clear();
        std::filesystem::remove_all(dir.path() / "moved");
        std::filesystem::remove_all(dest);
        add("IMG_1.JPG", "a photo of some length");
        session.files["o0"].fail_after =
            DeviceError::io(std::error_code(c.error, std::system_category()));
        session.files["o0"].fail_at = 8;
        session.after_chunk = [&](const std::string&, std::uint64_t sent) {
            if (c.gone && sent == 8)
                std::filesystem::rename(dest, dir.path() / "moved");
        };
        const LoopResult r = run();
        session.after_chunk = {};
        ASSERT_EQ(kinds(r), std::vector<OutcomeKind>{OutcomeKind::failed});
        EXPECT_EQ(std::get<DeviceError>(*r.outcomes[0].failure).kind, DeviceErrorKind::Io);
        shell::override_ui_language(true);
        EXPECT_EQ(failure_message(*r.outcomes[0].failure),
                  std::string("Disk error: ") + c.reason_en);
        shell::override_ui_language(false);
        EXPECT_EQ(failure_message(*r.outcomes[0].failure),
                  std::string("Erro de disco: ") + c.reason_pt);
        const auto folder = c.gone ? dir.path() / "moved" : dest;
        EXPECT_TRUE(std::filesystem::is_empty(folder));
    }
}

TEST_F(DownloadLoopTest, LeftoversInTheDestinationGoFirst) {
    add("a.jpg", "alpha");
    std::filesystem::create_directories(dest / ".x.jpg.quonderavelix-00000001.part");
    std::ofstream(dest / ".a.jpg.quonderavelix-00000002.part") << "partial";
    run();
    EXPECT_EQ(dest_entries(),
              (std::vector<std::string>{".x.jpg.quonderavelix-00000001.part", "a.jpg"}));
}

// Without deletion, files land in batches: each reaches its name only after the whole batch is
// on the disk; a name taken meanwhile is a clash for that file alone.
TEST_F(DownloadLoopTest, BatchesLandTogetherAndReportEachFile) {
    for (int i = 0; i < 5; ++i)
        add("f" + std::to_string(i) + ".jpg", "0123456789");
    std::vector<std::string> landed;
    int batches = 0;
    std::filesystem::create_directories(dest);
    session.after_chunk = [&](const std::string& id, std::uint64_t) {
        if (id == "o1") {  // f0 is written but waits for its batch
            EXPECT_FALSE(std::filesystem::exists(dest / "f0.jpg"));
        }
        if (id == "o2")
            std::ofstream(dest / "f1.jpg") << "mine";
    };
    ProgressEmitter progress(host, 1, [this] { return now; });
    LoopInput input{session, tasks, dest.string(), cancel, false, {}};
    input.on_landed = [&](const DownloadTask& task) { landed.push_back(task.item.name); };
    input.after_batch = [&] { ++batches; };
    input.limits.files = 3;
    const LoopResult r = run_download_loop(input, progress);
    using K = OutcomeKind;
    EXPECT_EQ(kinds(r), (std::vector<K>{K::downloaded, K::conflict, K::downloaded, K::downloaded,
                                        K::downloaded}));
    EXPECT_EQ(batches, 2);
    EXPECT_EQ(landed, (std::vector<std::string>{"f0.jpg", "f2.jpg", "f3.jpg", "f4.jpg"}));
    EXPECT_TRUE(session.deletes.empty());
    EXPECT_EQ(read_all(dest / "f1.jpg"), "mine");
    EXPECT_EQ(dest_entries(),
              (std::vector<std::string>{"f0.jpg", "f1.jpg", "f2.jpg", "f3.jpg", "f4.jpg"}));
}

// Without deletion, a batch gets its names while the next one is read from the device (the
// waits for the disk overlap the reads), and it is reported, and its report saved, before the
// next batch is handed over: every file lands once, in task order, and a temporary never shows
// under a final name.
TEST_F(DownloadLoopTest, ABatchLandsWhileTheNextIsRead) {
    for (int i = 0; i < 7; ++i)
        add("f" + std::to_string(i) + ".jpg", "photo " + std::to_string(i));
    std::filesystem::create_directories(dest);
    const auto named = [&](int first, int last) {
        for (int i = first; i <= last; ++i)
            if (!std::filesystem::exists(dest / ("f" + std::to_string(i) + ".jpg")))
                return false;
        return true;
    };
    // Names that arrive in the destination wake the wait below.
    fs::OwnedFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_GE(watch.get(), 0);
    ASSERT_GE(::inotify_add_watch(watch.get(), dest.c_str(), IN_MOVED_TO | IN_CREATE), 0);
    bool first_batch_named_during_read = false;
    std::vector<std::string> events;
    session.after_chunk = [&](const std::string& id, std::uint64_t) {
        if (events.empty() || events.back() != "read " + id)
            events.push_back("read " + id);
        if (id != "o4")
            return;
        // Waits for the names themselves to arrive in the destination (published in the
        // loop's own thread, the batch would never land here).
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!named(0, 2)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                give_up - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            pollfd arrival{watch.get(), POLLIN, 0};
            if (::poll(&arrival, 1, static_cast<int>(left.count())) > 0) {
                char events_buffer[4096];
                (void)!::read(watch.get(), events_buffer, sizeof events_buffer);
            }
        }
        first_batch_named_during_read = named(0, 2);
    };
    ProgressEmitter progress(host, 1, [this] { return now; });
    LoopInput input{session, tasks, dest.string(), cancel, false, {}};
    input.on_landed = [&](const DownloadTask& task) {
        // Only files of finished batches have names, all of them whole.
        EXPECT_EQ(read_all(dest / task.item.name), session.files[task.item.id].data);
        events.push_back(task.item.name);
    };
    input.after_batch = [&] { events.push_back("saved"); };
    input.limits.files = 3;
    // Batches cut by their count alone: the wait above may pass a batch's age on a busy machine.
    input.limits.age = std::chrono::hours(1);
    const LoopResult r = run_download_loop(input, progress);
    EXPECT_TRUE(first_batch_named_during_read);
    for (const FileOutcome& o : r.outcomes)
        EXPECT_EQ(o.kind, OutcomeKind::downloaded) << o.id;
    // A batch is reported once the next one was read (and handed over), or at the end.
    EXPECT_EQ(events,
              (std::vector<std::string>{"read o0", "read o1", "read o2", "read o3", "read o4",
                                        "read o5", "f0.jpg", "f1.jpg", "f2.jpg", "saved", "read o6",
                                        "f3.jpg", "f4.jpg", "f5.jpg", "saved", "f6.jpg", "saved"}));
    EXPECT_EQ(dest_entries(), (std::vector<std::string>{"f0.jpg", "f1.jpg", "f2.jpg", "f3.jpg",
                                                        "f4.jpg", "f5.jpg", "f6.jpg"}));
}

// Many small files from a fast source land in few batches, yet a batch never holds more open
// copies than the process may open: with a low limit, every file still lands.
TEST_F(DownloadLoopTest, ABatchStaysWithinTheOpenFileLimit) {
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit low = saved;
    low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 64);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    for (int i = 0; i < 100; ++i)
        add("f" + std::to_string(i) + ".jpg", std::to_string(i));
    const LoopResult r = run();
    ::setrlimit(RLIMIT_NOFILE, &saved);
    for (const FileOutcome& o : r.outcomes)
        EXPECT_EQ(o.kind, OutcomeKind::downloaded) << o.id;
    EXPECT_EQ(dest_entries().size(), 100u);
}

// Small files of known size are announced to the device ahead of their reads, in windows
// within the read-ahead limits; never a file larger than a small photo (it is read in its turn,
// straight into its temporary), never when each file must leave the device before the next
// read. What was announced and not read is let go at the end.
TEST_F(DownloadLoopTest, SmallFilesAreAnnouncedAheadUnlessEachIsDeletedFirst) {
    const std::string most(device::kReadAheadBytes - 1, 'm');
    add("a.jpg", "aaaaa");
    add("b.jpg", "bbbbbb");
    add("c.jpg", "c").item.size.reset();
    add("d.jpg", "d");
    add("e.jpg", "ee");
    add("m.mp4", most);
    add("f.jpg", "f");
    add("g.jpg", "g");
    struct Case {
        bool delete_requested;
        std::vector<std::string> order;
    };
    const std::vector<Case> cases = {
        {false,
         {"ahead o0,o1", "read o0", "read o1", "ahead ", "read o2", "ahead o3,o4", "read o3",
          "read o4", "ahead ", "read o5", "ahead o6,o7", "read o6", "read o7", "ahead "}},
        {true,
         {"read o0", "delete o0", "read o1", "delete o1", "read o2", "read o3", "delete o3",
          "read o4", "delete o4", "read o5", "delete o5", "read o6", "delete o6", "read o7",
          "delete o7"}},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(dest);
        const auto kept = session.files;
        session.order.clear();
        const LoopResult r = run(c.delete_requested);
        for (const FileOutcome& o : r.outcomes)
            EXPECT_EQ(o.kind, OutcomeKind::downloaded) << o.id;
        EXPECT_EQ(session.order, c.order) << "delete " << c.delete_requested;
        session.files = kept;
    }
}

TEST_F(DownloadLoopTest, ProgressDuringALongFileIsThrottled) {
    add("big.mov", std::string(40, 'x'));
    session.after_chunk = [&](const std::string&, std::uint64_t) {
        now += std::chrono::milliseconds(100);
    };
    run();
    // Ten chunks, 100 ms apart: the file's first event, then one every 200 ms, then the one that
    // completes the job.
    const auto events = host.events(kDownloadProgressEvent);
    std::vector<std::uint64_t> bytes;
    for (const auto& e : events)
        bytes.push_back(e.value["bytesDone"].get<std::uint64_t>());
    EXPECT_EQ(bytes, (std::vector<std::uint64_t>{0, 12, 20, 28, 36, 40}));
}

}  // namespace
}  // namespace qvx::download

namespace qvx::download {
namespace {

// Another program renames the destination and puts a link to a folder outside in its place
// while the download runs, at a chosen read: the files after it still go into the folder the
// download opened (now under its new name), nothing lands in the link's target, and each
// device copy is deleted only once its file is there.
TEST_F(DownloadLoopTest, ADestinationSwappedForALinkMidRunSendsNothingOutside) {
    for (const int swap_at : {2, 4}) {
        SCOPED_TRACE("swapped before read " + std::to_string(swap_at));
        tasks.clear();
        session.files.clear();
        session.deletes.clear();
        std::filesystem::remove_all(dir.path() / "moved");
        std::filesystem::remove_all(dest);
        const std::filesystem::path outside = dir.path() / ("outside" + std::to_string(swap_at));
        std::filesystem::create_directories(outside);
        for (int i = 0; i < 6; ++i)
            add("IMG_" + std::to_string(i) + ".JPG", "photo " + std::to_string(i));
        std::filesystem::create_directories(dest);

        int reads = 0;
        ProgressEmitter progress(host, 1, [this] { return now; });
        LoopInput input{session, tasks, dest.string(), cancel, true, {}};
        input.before_step = [&](LoopStep step) {
            if (step == LoopStep::read && ++reads == swap_at) {
                std::filesystem::rename(dest, dir.path() / "moved");
                std::filesystem::create_directory_symlink(outside, dest);
            }
        };
        const LoopResult r = run_download_loop(input, progress);
        EXPECT_TRUE(std::filesystem::is_empty(outside));
        for (int i = 0; i < 6; ++i) {
            const std::string name = "IMG_" + std::to_string(i) + ".JPG";
            EXPECT_EQ(r.outcomes[i].kind, OutcomeKind::downloaded) << name;
            EXPECT_EQ(read_all(dir.path() / "moved" / name), "photo " + std::to_string(i)) << name;
            EXPECT_EQ(r.outcomes[i].deletion.kind, DeleteKind::deleted) << name;
        }
        std::filesystem::remove(dest);
    }
}

}  // namespace
}  // namespace qvx::download
