/*
 * Runs the mock provider and its sessions against a real temporary folder that stands for the
 * phone. A test writes files into the folder, makes a provider for it, opens a session and
 * compares what listing, reading, deleting and thumbnails give with the files on disk. The suite
 * names are aliases of one fixture, and gtest builds that fixture anew for each test, so neither
 * files nor recorded pauses pass from one test to the next. Simulated pauses are recorded instead
 * of slept, which keeps the tests fast and lets them count the pauses.
 */
#include "qvx-device/mock/mock_provider.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "platform/testing/temp_dir.hpp"
#include "qvx-core/unicode.hpp"
#include "qvx-device/testing/test_sinks.hpp"

namespace qvx::device {
namespace {

using K = DeviceErrorKind;
using testing::RecordingSink;

// The order of the members matters: `root` is built from `tmp.path()`, so `tmp` must be declared
// first. The providers' sleeper holds a pointer to the fixture and appends to `sleeps` without a
// lock, so sessions must be used from the test's own thread and not outlive the fixture.
struct MockFixture : ::testing::Test {
    testing_support::TempDir tmp;
    std::filesystem::path root = tmp.path() / "phone";
    std::vector<std::chrono::milliseconds> sleeps;

    MockFixture() { std::filesystem::create_directories(root); }

    // `rel` may name folders that do not exist yet; they are created first, since opening a stream
    // does not create them. The stream is a temporary, so the file is flushed and closed when the
    // statement ends and a session can read it at once. Names go to the file system as raw bytes,
    // which the tests with invalid UTF-8 rely on.
    void put(const std::string& rel, const std::string& data = "x") {
        const auto p = root / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << data;
    }
    // `config` is taken by value: setting the root leaves the test's own copy alone, so a test can
    // change one fault in it and make a second provider over the same folder.
    std::shared_ptr<MockProvider> provider(MockConfig config = {}) {
        config.root = root;
        return make_mock_provider(config,
                                  [this](std::chrono::milliseconds d) { sleeps.push_back(d); });
    }
    // The id comes from the provider's state, so callers need not know how it is formed. The
    // provider may be a temporary, as in `open(provider())`, because the session shares ownership
    // of the state. A failed open is recorded as a test failure and gives null.
    std::unique_ptr<DeviceSession> open(const std::shared_ptr<MockProvider>& p) {
        auto s = p->open_device(p->state()->info.id);
        EXPECT_TRUE(s);
        return s ? std::move(*s) : nullptr;
    }
    // The listing as text lines: "F <path>" for folders, "I <folder>|<name>" for files.
    static std::vector<std::string> events(DeviceSession& s, ListSummary* summary = nullptr) {
        std::vector<std::string> out;
        // A file's line carries the item's id, which for plain names is the path from the root, as
        // in "I DCIM/d.jpg".
        auto r = s.list_items(make_cancel_flag(), [&](ListEvent e) {
            if (auto* f = std::get_if<FolderEvent>(&e))
                out.push_back("F " + f->path);
            else
                out.push_back("I " + std::get<DeviceItem>(e).id);
            // False lets the listing go on; true would stop it early.
            return false;
        });
        EXPECT_TRUE(r);
        // On a failed listing the caller's summary keeps the values it had.
        if (summary && r)
            *summary = *r;
        return out;
    }
};

using MockListing = MockFixture;

// The expected order is the root's own files, then DCIM, Download and Music, then the other
// folders by name. "Downloads" is not one of the leading folders, so it comes after Android. Left
// out are dot names, both links, Android/data and the file lying directly in Android;
// Android/media is shown.
TEST_F(MockListing, AndroidOrderAndFilters) {
    for (const char* f :
         {"b.txt", "a.jpg", ".hidden.jpg", "Music/song.mp3", "DCIM/d.jpg", "DCIM/Camera/c.jpg",
          "DCIM/Camera/Sub/e.jpg", "DCIM/Alpha/f.jpg", "Zeta/z.jpg", "Android/readme.txt",
          "Android/media/x.jpg", "Android/data/y.jpg", "Download/dl.pdf", ".thumbs/t.jpg",
          "Downloads/w.jpg"})
        put(f);
    // If links were followed, a.jpg would be listed twice and the DCIM tree would appear again
    // under DCIMlink.
    std::filesystem::create_symlink(root / "a.jpg", root / "link.jpg");
    std::filesystem::create_directory_symlink(root / "DCIM", root / "DCIMlink");
    ListSummary sum;
    auto s = open(provider());
    const std::vector<std::string> expected = {"I a.jpg",
                                               "I b.txt",  // the root's files first
                                               "F DCIM",
                                               "I DCIM/d.jpg",
                                               "F DCIM/Alpha",
                                               "I DCIM/Alpha/f.jpg",
                                               "F DCIM/Camera",
                                               "I DCIM/Camera/c.jpg",
                                               "F DCIM/Camera/Sub",
                                               "I DCIM/Camera/Sub/e.jpg",  //
                                               "F Download",
                                               "I Download/dl.pdf",  //
                                               "F Music",
                                               "I Music/song.mp3",  //
                                               "F Android",
                                               "F Android/media",
                                               "I Android/media/x.jpg",  //
                                               "F Downloads",
                                               "I Downloads/w.jpg",  //
                                               "F Zeta",
                                               "I Zeta/z.jpg"};
    // This call also fills `sum`, so it must come before the check of the summary. Ten folders
    // have an "F" line, yet the summary counts 12, because .thumbs and Android/data are counted
    // when met although they are not delivered.
    EXPECT_EQ(events(*s, &sum), expected);
    // Folders met: .thumbs, Android, DCIM, Download, Downloads, Music, Zeta, Alpha, Camera,
    // data, media, Sub.
    EXPECT_EQ(sum, (ListSummary{11, 12, 0, 0, false}));
}

TEST_F(MockListing, ItemFieldsAndUnknownSize) {
    put("DCIM/Camera/IMG_1.JPG", std::string(100, 'a'));
    put("DCIM/Camera/IMG_2.JPG", std::string(10, 'a'));
    MockConfig config;
    // Sizes at or above a threshold are withheld: with 50, the 100-byte file has no size while the
    // 10-byte file still reports 10.
    config.faults.unknown_size = 50;
    auto s = open(provider(config));
    std::vector<DeviceItem> items;
    ASSERT_TRUE(s->list_items(make_cancel_flag(), [&](ListEvent e) {
        if (auto* i = std::get_if<DeviceItem>(&e))
            items.push_back(*i);
        return false;
    }));
    // An assertion that ends the test, since the lines below index the vector. They also rely on
    // name order, IMG_1 before IMG_2.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].id, "DCIM/Camera/IMG_1.JPG");
    EXPECT_EQ(items[0].name, "IMG_1.JPG");
    EXPECT_EQ(items[0].folder, "DCIM/Camera");
    EXPECT_EQ(items[0].size, std::nullopt);
    EXPECT_EQ(items[1].size, 10u);
    EXPECT_TRUE(items[1].modified.has_value());
    EXPECT_EQ(items[1].format, std::nullopt);

    // A threshold of 0 is a real setting, not "off": it hides the size of both files. The session
    // opened earlier is unaffected, as its provider was given a copy of the configuration.
    config.faults.unknown_size = 0;
    auto all_unknown = open(provider(config));
    ASSERT_TRUE(all_unknown->list_items(make_cancel_flag(), [&](ListEvent e) {
        if (auto* i = std::get_if<DeviceItem>(&e)) {
            EXPECT_EQ(i->size, std::nullopt);
        }
        return false;
    }));
}

// The iphone kind filters by extension: HEIC and its AAE companion are shown, while .txt, a name
// without an extension and "x.jpg.", whose last dot has nothing after it, are dropped.
TEST_F(MockListing, IphoneShowsOnlyCameraRollFiles) {
    for (const char* f : {"DCIM/100APPLE/IMG_0001.HEIC", "DCIM/100APPLE/IMG_0001.AAE",
                          "DCIM/100APPLE/notes.txt", "DCIM/100APPLE/noext", "DCIM/100APPLE/x.jpg."})
        put(f);
    MockConfig config;
    config.kind = DeviceKind::iphone;
    auto p = provider(config);
    auto s = open(p);
    EXPECT_EQ(s->capabilities(), (Capabilities{true, true}));
    EXPECT_EQ(events(*s),
              (std::vector<std::string>{"F DCIM", "F DCIM/100APPLE", "I DCIM/100APPLE/IMG_0001.AAE",
                                        "I DCIM/100APPLE/IMG_0001.HEIC"}));
    auto android = open(provider());
    EXPECT_EQ(android->capabilities(), (Capabilities{true, false}));
    // The same folder seen as Android gives seven events, 2 folders and 5 files, so the shorter
    // iphone listing comes from the kind and not from the files.
    EXPECT_EQ(events(*android).size(), 7u);
}

// A name made of control characters and one made of only spaces and a dot give no event, but each
// adds one to `invalidNames`, so the caller can tell that something was skipped. " . " begins with
// a space, so it is not a hidden dot name.
TEST_F(MockListing, UnsafeNamesAreCountedNotDelivered) {
    put("ok.jpg");
    put("\x01\x02");
    put(" . ");
    ListSummary sum;
    auto s = open(provider());
    EXPECT_EQ(events(*s, &sum), std::vector<std::string>{"I ok.jpg"});
    EXPECT_EQ(sum.invalidNames, 2u);
}

TEST_F(MockListing, StopAndCancel) {
    put("a.jpg");
    put("b.jpg");
    put("DCIM/c.jpg");
    auto s = open(provider());
    int calls = 0;
    // A callback that returns true ends the listing as a success with `stopped` set. The item that
    // was being delivered still counts, hence 1 item after 1 call.
    auto stopped = s->list_items(make_cancel_flag(), [&](ListEvent) { return ++calls == 1; });
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(stopped->stopped);
    EXPECT_EQ(stopped->items, 1u);
    EXPECT_EQ(calls, 1);

    calls = 0;
    // Stopping at a folder works the same way: a.jpg and b.jpg come first, then the DCIM event
    // stops the walk. That makes 3 calls but 2 items, and c.jpg is not reached.
    auto at_folder = s->list_items(make_cancel_flag(), [&](ListEvent e) {
        ++calls;
        return std::holds_alternative<FolderEvent>(e);
    });
    EXPECT_EQ(at_folder->items, 2u);
    EXPECT_TRUE(at_folder->stopped);
    EXPECT_EQ(calls, 3);

    auto cancel = make_cancel_flag();
    // The callback returns false here, so the flag alone ends the listing. Unlike a stop, a cancel
    // is an error and yields no summary.
    auto cancelled = s->list_items(cancel, [&](ListEvent) {
        cancel->store(true);
        return false;
    });
    EXPECT_EQ(cancelled.error(), DeviceError::of(K::Cancelled));
}

using MockTransfer = MockFixture;

// Ten bytes in chunks of 3 give writes of 3, 3, 3 and 1, and progress reports the running total,
// not the size of each chunk.
TEST_F(MockTransfer, ReadsInChunksWithProgressAndDelay) {
    put("f.bin", "0123456789");
    MockConfig config;
    config.chunk_size = 3;
    config.delay = std::chrono::milliseconds(40);
    auto s = open(provider(config));
    RecordingSink sink;
    std::vector<std::uint64_t> progress;
    auto n = s->read_file("f.bin", sink, make_cancel_flag(),
                          [&](std::uint64_t done) { progress.push_back(done); });
    EXPECT_EQ(n, 10u);
    EXPECT_EQ(std::string(sink.data.begin(), sink.data.end()), "0123456789");
    EXPECT_EQ(sink.sizes, (std::vector<std::size_t>{3, 3, 3, 1}));
    EXPECT_EQ(progress, (std::vector<std::uint64_t>{3, 6, 9, 10}));
    // Five pauses for four chunks. `sleeps` has recorded since the fixture was built, so a pause
    // added to opening the session would change this count too.
    EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>(5, std::chrono::milliseconds(40)));
}

// The smallest chunk size still reports after each byte. An empty file is a successful read of 0
// bytes without a progress call, so a caller must take completion from the result and not wait for
// progress.
TEST_F(MockTransfer, ChunkOfOneByteAndEmptyFile) {
    put("f.bin", "abc");
    put("empty.bin", "");
    MockConfig config;
    config.chunk_size = 1;
    auto s = open(provider(config));
    RecordingSink sink;
    std::vector<std::uint64_t> progress;
    EXPECT_EQ(s->read_file("f.bin", sink, make_cancel_flag(),
                           [&](std::uint64_t d) { progress.push_back(d); }),
              3u);
    EXPECT_EQ(progress, (std::vector<std::uint64_t>{1, 2, 3}));
    progress.clear();
    EXPECT_EQ(s->read_file("empty.bin", sink, make_cancel_flag(),
                           [&](std::uint64_t d) { progress.push_back(d); }),
              0u);
    EXPECT_TRUE(progress.empty());
}

TEST_F(MockTransfer, CancelAndSinkFailure) {
    put("f.bin", "0123456789");
    MockConfig config;
    config.chunk_size = 4;
    auto s = open(provider(config));
    auto cancel = make_cancel_flag();
    RecordingSink sink;
    // The flag is set from the progress callback, after the first chunk of 4 has reached the sink.
    // It is noticed before the next chunk is written, so cancelling can leave a partial file in
    // the sink.
    auto r = s->read_file("f.bin", sink, cancel, [&](std::uint64_t) { cancel->store(true); });
    EXPECT_EQ(r.error(), DeviceError::of(K::Cancelled));
    EXPECT_EQ(sink.data.size(), 4u);  // the chunk before the flag was seen

    // This sink accepts the first chunk and refuses the second write. The sink's own error comes
    // back as `Io` with its error code, and progress is called once because the refused chunk is
    // not reported.
    RecordingSink failing(2);
    int progress_calls = 0;
    auto io = s->read_file("f.bin", failing, make_cancel_flag(),
                           [&](std::uint64_t) { ++progress_calls; });
    ASSERT_FALSE(io);
    EXPECT_EQ(io.error().kind, K::Io);
    EXPECT_EQ(io.error().io_kind, std::errc::no_space_on_device);
    EXPECT_EQ(failing.data.size(), 4u);
    EXPECT_EQ(progress_calls, 1);
}

// The limit counts bytes over the whole session, not per file: 300,000 from small.bin leave
// 700,000 for big.bin. Ten full chunks make 655,360 bytes, and the last 44,640 are delivered as a
// cut chunk before the error, without a progress call.
TEST_F(MockTransfer, DisconnectAfterDeliversExactlyTheLimitThenTheDeviceIsGone) {
    put("small.bin", std::string(300'000, 's'));
    put("big.bin", std::string(1'500'000, 'b'));
    MockConfig config;
    config.chunk_size = 65536;
    config.faults.disconnect_after = 1'000'000;
    auto p = provider(config);
    auto s = open(p);
    RecordingSink first;
    // An empty progress callback is allowed, even though data is read.
    EXPECT_EQ(s->read_file("small.bin", first, make_cancel_flag(), {}), 300'000u);
    RecordingSink sink;
    std::uint64_t last_progress = 0;
    auto r = s->read_file("big.bin", sink, make_cancel_flag(),
                          [&](std::uint64_t d) { last_progress = d; });
    EXPECT_EQ(r.error(), DeviceError::of(K::Disconnected));
    EXPECT_EQ(sink.data.size(), 700'000u);  // 1,000,000 bytes served by the session in all
    EXPECT_EQ(last_progress, 655'360u);     // no progress call for the partial chunk
    // The disconnection is kept in the shared state, so the provider sees it as well as the
    // session. Listing devices still succeeds, with an empty list, while the other operations
    // fail.
    EXPECT_EQ(p->list_devices(), std::vector<DeviceInfo>{});
    EXPECT_EQ(s->storages().error(), DeviceError::of(K::Disconnected));
    // The empty callback also shows that the connection is checked before an event is delivered,
    // since calling an empty `std::function` throws.
    EXPECT_EQ(s->list_items(make_cancel_flag(), {}).error(), DeviceError::of(K::Disconnected));
    EXPECT_EQ(p->open_device(p->state()->info.id).error(), DeviceError::of(K::Disconnected));
}

// Here the limit falls inside a single file: 15 full chunks make 983,040 bytes, and a cut chunk of
// 16,960 brings the sink to exactly 1,000,000.
TEST_F(MockTransfer, DisconnectAfterOnAFreshSessionWithOneFile) {
    put("big.bin", std::string(1'200'000, 'b'));
    MockConfig config;
    config.chunk_size = 65536;
    config.faults.disconnect_after = 1'000'000;
    auto s = open(provider(config));
    RecordingSink sink;
    EXPECT_EQ(s->read_file("big.bin", sink, make_cancel_flag(), {}).error().kind, K::Disconnected);
    EXPECT_EQ(sink.data.size(), 1'000'000u);
}

using MockDelete = MockFixture;

TEST_F(MockDelete, WithoutAllowDeleteOnlyHides) {
    put("DCIM/a.jpg");
    auto s = open(provider());
    ASSERT_TRUE(s->delete_item("DCIM/a.jpg"));
    EXPECT_TRUE(std::filesystem::exists(root / "DCIM/a.jpg"));
    // The folder is still listed after its only file is hidden; hiding applies to the file's id
    // alone.
    EXPECT_EQ(events(*s), std::vector<std::string>{"F DCIM"});
    RecordingSink sink;
    EXPECT_EQ(s->read_file("DCIM/a.jpg", sink, make_cancel_flag(), {}).error().kind, K::NotFound);
    // A hidden file behaves like a missing one, so a second deletion is `NotFound` and not a
    // silent success.
    EXPECT_EQ(s->delete_item("DCIM/a.jpg").error().kind, K::NotFound);
    EXPECT_EQ(s->thumbnail("DCIM/a.jpg").error().kind, K::NotFound);
}

TEST_F(MockDelete, AllowDeleteRemovesTheFileAndDeleteFailsRefuses) {
    put("a.jpg");
    put("b.jpg");
    MockConfig config;
    config.allow_delete = true;
    auto s = open(provider(config));
    ASSERT_TRUE(s->delete_item("a.jpg"));
    EXPECT_FALSE(std::filesystem::exists(root / "a.jpg"));
    std::filesystem::create_directories(root / "Folder");
    // Only files can be deleted. A folder's path is `NotFound` even when it is empty and deletion
    // is allowed.
    EXPECT_EQ(s->delete_item("Folder").error().kind, K::NotFound);
    EXPECT_TRUE(std::filesystem::exists(root / "Folder"));

    // Deletion stays allowed in this configuration, so the refusal comes from the fault alone. The
    // refused file must stay on disk and in the listing, not be hidden as in the mode without real
    // deletion.
    config.faults.delete_fails = true;
    auto refusing = open(provider(config));
    EXPECT_EQ(refusing->delete_item("b.jpg").error(), DeviceError::of(K::AccessDenied));
    EXPECT_TRUE(std::filesystem::exists(root / "b.jpg"));
    EXPECT_EQ(events(*refusing), (std::vector<std::string>{"I b.jpg", "F Folder"}));
}

TEST_F(MockDelete, IdsCannotLeaveTheFolder) {
    const auto outside = tmp.path() / "outside";
    std::filesystem::create_directories(outside);
    std::ofstream(outside / "secret.jpg") << "keep";
    std::ofstream(tmp.path() / "top.jpg") << "keep";
    std::filesystem::create_directory_symlink(outside, root / "out");
    std::filesystem::create_symlink(outside / "secret.jpg", root / "s.jpg");
    MockConfig config;
    // Real deletion is switched on so that an id resolved to the wrong place would remove a file,
    // which the checks at the end would notice.
    config.allow_delete = true;
    auto s = open(provider(config));
    // The ids cover parent and "." components, drive-like names, a backslash, an empty id,
    // absolute paths, an empty component, and links to a folder and to a file. The two links lie
    // inside the root, so checking the text of the id is not enough to refuse them.
    const std::vector<std::string> ids = {"../top.jpg", "DCIM/../../top.jpg",
                                          "./x",        "C:/x",
                                          "C:",         "a\\b",
                                          "",           "/etc/passwd",
                                          "DCIM//x",    "out/secret.jpg",
                                          "s.jpg",      (outside / "secret.jpg").string()};
    for (const auto& id : ids) {
        RecordingSink sink;
        EXPECT_EQ(s->read_file(id, sink, make_cancel_flag(), {}).error().kind, K::NotFound) << id;
        EXPECT_EQ(s->delete_item(id).error().kind, K::NotFound) << id;
        EXPECT_TRUE(sink.data.empty());
    }
    EXPECT_TRUE(std::filesystem::exists(outside / "secret.jpg"));
    EXPECT_TRUE(std::filesystem::exists(tmp.path() / "top.jpg"));
}

// Needs a file system that accepts ':', '\' and arbitrary bytes in names. "%41.jpg" and "A.jpg"
// stand side by side because an unescaped '%' would make the first id decode to the second file.
// Another name really contains U+FFFD, which must not be confused with a replacement for invalid
// bytes.
TEST_F(MockDelete, EveryListedFileIsReadAndDeletedByItsId) {
    // Names a phone's folder can hold on Linux that a path rule or a JSON text would trip on.
    const std::vector<std::string> files = {"a:b.jpg",
                                            "c\\d.jpg",
                                            "\xff\xfe.jpg",
                                            "new\nline.jpg",
                                            "100%.jpg",
                                            "%41.jpg",
                                            "A.jpg",
                                            "\xc3\xa7\xef\xbf\xbd.jpg",
                                            "bad\xff/x.jpg",
                                            "C:/e\\f/g.jpg",
                                            "DCIM/%2F..%2F.jpg"};
    // Each file's content is its own path, so the data read later tells which file an id led to.
    for (const auto& rel : files)
        put(rel, rel);
    MockConfig config;
    config.allow_delete = true;
    auto s = open(provider(config));
    std::vector<DeviceItem> items;
    ASSERT_TRUE(s->list_items(make_cancel_flag(), [&](ListEvent e) {
        if (auto* item = std::get_if<DeviceItem>(&e))
            items.push_back(std::move(*item));
        return false;
    }));
    // Equal counts mean that none of these names was dropped as invalid.
    ASSERT_EQ(items.size(), files.size());
    EXPECT_NE(std::find_if(items.begin(), items.end(),
                           [](const DeviceItem& i) { return i.id == "A.jpg"; }),
              items.end());  // a plain name keeps its plain id

    std::set<std::string> read;
    for (const auto& item : items) {
        // What the page receives must be valid UTF-8 to survive JSON unchanged.
        EXPECT_TRUE(unicode::is_valid_utf8(item.id)) << item.id;
        EXPECT_TRUE(unicode::is_valid_utf8(item.folder)) << item.id;
        RecordingSink sink;
        ASSERT_TRUE(s->read_file(item.id, sink, make_cancel_flag(), {})) << item.id;
        // Read before deleting, as the id is not found afterwards. A set is enough: two ids
        // leading to the same file would leave one expected path missing.
        read.insert(std::string(sink.data.begin(), sink.data.end()));
        ASSERT_TRUE(s->delete_item(item.id)) << item.id;
    }
    EXPECT_EQ(read, std::set<std::string>(files.begin(), files.end()));
    // Folders remain, since only files were deleted; a leftover file would mean that a deletion
    // merely hid it.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        EXPECT_FALSE(entry.is_regular_file()) << entry.path();
}

// An id has exactly one accepted spelling. "%41.jpg" would decode to the existing A.jpg, but the
// listing writes that name plainly, so the escaped form is refused. Otherwise one file would have
// several ids, and hiding it under one would leave it reachable under another.
TEST_F(MockDelete, IdsNoListingGivesAreNotFound) {
    for (const char* rel : {"A.jpg", "a:b.jpg", "a\\b.jpg", "x.jpg"})
        put(rel);
    MockConfig config;
    config.allow_delete = true;
    auto s = open(provider(config));
    // Other spellings of listed names: escapes not needed, lower-case hex, bare ':' and '\',
    // a NUL that would cut the path short, escaped separators and dots, broken escapes.
    for (const char* id : {"%41.jpg", "a%3ab.jpg", "a:b.jpg", "a\\b.jpg", "x.jpg%00.txt",
                           "x.jpg%00", "%2E%2E/x.jpg", "..%2Fx.jpg", "%", "x.jpg%4", "%zz"}) {
        RecordingSink sink;
        EXPECT_EQ(s->read_file(id, sink, make_cancel_flag(), {}).error().kind, K::NotFound) << id;
        EXPECT_EQ(s->delete_item(id).error().kind, K::NotFound) << id;
        // "x.jpg%00.txt" is `NotFound` although its extension is not one that has thumbnails: a
        // malformed id is an error, not a missing thumbnail.
        EXPECT_EQ(s->thumbnail(id).error().kind, K::NotFound) << id;
    }
    for (const char* rel : {"A.jpg", "a:b.jpg", "a\\b.jpg", "x.jpg"})
        EXPECT_TRUE(std::filesystem::exists(root / rel)) << rel;
}

// The limit of 8 MiB is inclusive: 8 × 1024 × 1024 = 8,388,608 bytes are returned, one byte more
// gives none. "edge.JPEG" also shows that the case of the extension does not matter.
TEST_F(MockTransfer, Thumbnails) {
    put("big.jpg", std::string(9 * 1024 * 1024, 'j'));
    put("edge.JPEG", std::string(8'388'608, 'e'));
    put("over.gif", std::string(8'388'609, 'g'));
    put("small.png", std::string(1024 * 1024, 'p'));
    put("clip.mp4", "m");
    auto s = open(provider());
    EXPECT_EQ(s->thumbnail("big.jpg"), std::nullopt);
    EXPECT_EQ(s->thumbnail("over.gif"), std::nullopt);
    EXPECT_EQ(s->thumbnail("edge.JPEG")->value().size(), 8'388'608u);
    auto png = s->thumbnail("small.png");
    // Two checks are needed, that the call succeeded and that it holds a thumbnail, since "none"
    // is a successful result.
    ASSERT_TRUE(png && *png);
    EXPECT_EQ((*png)->size(), 1024u * 1024u);
    EXPECT_EQ(s->thumbnail("clip.mp4"), std::nullopt);
    EXPECT_EQ(s->thumbnail("missing.jpg"), std::nullopt);
}

using MockProviderOps = MockFixture;

TEST_F(MockProviderOps, ListOpenAndStorages) {
    auto p = provider();
    const std::string id = p->state()->info.id;
    // The id is derived from the folder alone, so providers over the same folder share it.
    EXPECT_EQ(id, "mock:" + root.string());
    EXPECT_EQ(p->list_devices()->size(), 1u);
    EXPECT_TRUE(p->list_charge_only()->empty());
    EXPECT_EQ(p->open_device(id + "x").error().kind, K::NotFound);
    auto s = open(p);
    EXPECT_EQ(s->device_info(), p->state()->info);
    EXPECT_EQ(s->storages(), (std::vector<StorageInfo>{{"Armazenamento interno", {}, {}}}));
}

TEST_F(MockProviderOps, LockedAndChargeOnly) {
    MockConfig config;
    // Fault names are accepted in mixed case and with a space after the comma. With both faults
    // set, charge-only wins: the open below gives `Disconnected`, not `Locked`.
    config.faults = parse_mock_faults("Locked, charge-only");
    auto p = provider(config);
    const std::string id = p->state()->info.id;
    EXPECT_TRUE(p->list_devices()->empty());
    EXPECT_EQ(p->list_charge_only(),
              (std::vector<ChargeOnlyEntry>{{"Google", 0x18D1, 0x4EE1, DeviceKind::android}}));
    EXPECT_EQ(p->open_device(id).error(), DeviceError::of(K::Disconnected));

    config.faults = parse_mock_faults("locked");
    config.kind = DeviceKind::iphone;
    auto locked = provider(config);
    // The id of the first, Android provider is valid here because both use the same root;
    // otherwise this would be `NotFound`.
    EXPECT_EQ(locked->open_device(id).error(), DeviceError::of(K::Locked));
    config.faults = parse_mock_faults("charge-only");
    EXPECT_EQ(provider(config)->list_charge_only(),
              (std::vector<ChargeOnlyEntry>{{"Apple", 0x05AC, 0x12A8, DeviceKind::iphone}}));
}

}  // namespace
}  // namespace qvx::device
