// Files read ahead of their turn: every read still gets exactly its own file's bytes, whatever
// order the caller reads in, whatever fails on the way, and however long the files are.
#include <gtest/gtest.h>

#include "qvx-device/testing/sim_device.hpp"
#include "qvx-device/testing/test_sinks.hpp"
#include "qvx-device/wpd/transfer.hpp"
#include "qvx-device/wpd/wpd_session.hpp"

namespace qvx::device {
namespace {

using pd::sim::Call;
using pd::sim::DeviceFixture;
using pd::sim::Fault;
using testing::kSimAndroidId;
using testing::RecordingSink;
using K = DeviceErrorKind;

// Each test gets its own simulated provider and one device whose single storage holds five files
// of different lengths, so a result handed to the wrong read shows up as wrong text or a wrong
// length.
struct ReadAheadTest : ::testing::Test {
    testing::SimProvider sim;
    DeviceFixture fx;

    ReadAheadTest() {
        fx.id = kSimAndroidId;
        fx.storage("s1", "Internal");
        fx.file("s1", "a", "a.jpg", "aaaa");
        fx.file("s1", "b", "b.jpg", "bbbbbb");
        fx.file("s1", "c", "c.jpg", "cc");
        // An empty file sends no chunk, only its final result of 0, so it takes a different path
        // through the read-ahead job.
        fx.file("s1", "empty", "e.jpg", "");
        // Longer than a file read ahead may be: a device that announced less.
        fx.file("s1", "long", "l.mp4", std::string(kReadChunk + 3, 'l'));
    }

    // Registers the device, starts the provider and opens a session; a failed open is recorded
    // with its error text and gives null.
    std::unique_ptr<DeviceSession> open() {
        sim.backend->add_device(fx);
        sim.start();
        auto s = sim.provider->open_device(kSimAndroidId);
        EXPECT_TRUE(s) << (s ? "" : s.error().text());
        return s ? std::move(*s) : nullptr;
    }
};

std::string text(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// What each read returned: the file's bytes, or the error kind in brackets.
std::vector<std::string> read_all(DeviceSession& s, const std::vector<std::string>& ids,
                                  const CancelFlag& cancel) {
    std::vector<std::string> out;
    for (const auto& id : ids) {
        RecordingSink sink;
        // Stays 0 for an empty file, since progress is reported only once bytes have been written.
        std::uint64_t progress = 0;
        auto n = s.read_file(id, sink, cancel, [&](std::uint64_t d) { progress = d; });
        if (!n) {
            out.push_back("[" + n.error().text() + "]");
            continue;
        }
        // The returned count, the bytes in the sink and the last progress report must all agree.
        EXPECT_EQ(*n, sink.data.size()) << id;
        EXPECT_EQ(progress, sink.data.size()) << id;
        // Content over 16 bytes is reduced to its length, which keeps a failure message for the
        // long file readable.
        out.push_back(sink.data.size() > 16 ? std::to_string(sink.data.size()) + " bytes"
                                            : text(sink.data));
    }
    return out;
}

TEST_F(ReadAheadTest, EveryReadGetsItsOwnFile) {
    const std::string cancelled = "[" + DeviceError::of(K::Cancelled).text() + "]";
    const std::string denied = "[" + DeviceError::of(K::AccessDenied).text() + "]";
    const std::string long_file = std::to_string(kReadChunk + 3) + " bytes";
    // One scenario: `ahead` is announced, then `reads` are made in their own order; `expected` has
    // one entry per read, in the form `read_all` gives.
    struct Case {
        const char* what;
        std::vector<std::string> ahead;
        std::vector<std::string> reads;
        std::vector<std::string> expected;
        std::optional<Fault> fault;
        bool cancel = false;
    };
    // Only a read matching the next announced id uses the window. With a, b, c announced and a, c,
    // b read, c does not match b, so the window is dropped and c and b are read directly. The long
    // file's second chunk is not empty, so it is answered with `ReadAgain` and read again from the
    // start.
    const std::vector<Case> cases = {
        {"in order", {"a", "b", "c"}, {"a", "b", "c"}, {"aaaa", "bbbbbb", "cc"}},
        {"an empty file between", {"a", "empty", "c"}, {"a", "empty", "c"}, {"aaaa", "", "cc"}},
        {"a file skipped", {"a", "b", "c"}, {"a", "c", "b"}, {"aaaa", "cc", "bbbbbb"}},
        {"out of order from the start", {"a", "b"}, {"b", "a"}, {"bbbbbb", "aaaa"}},
        {"reads past the window", {"a"}, {"a", "b", "c"}, {"aaaa", "bbbbbb", "cc"}},
        {"longer than announced",
         {"a", "long", "c"},
         {"a", "long", "c"},
         {"aaaa", long_file, "cc"}},
        {"one file fails",
         {"a", "b", "c"},
         {"a", "b", "c"},
         {"aaaa", denied, "cc"},
         Fault{.call = Call::GetStream, .target = "b", .code = pd::hr::access_denied}},
        {"cancelled before", {"a", "b"}, {"a", "b"}, {cancelled, cancelled}, std::nullopt, true},
    };
    // All cases share one session, so anything left over from one case would disturb the next.
    auto s = open();
    for (const auto& c : cases) {
        if (c.fault)
            sim.backend->add_fault(*c.fault);
        auto cancel = make_cancel_flag();
        // Set before the read-ahead is posted, so its job already finds the flag raised at the
        // first file.
        cancel->store(c.cancel);
        s->read_ahead(c.ahead, cancel);
        EXPECT_EQ(read_all(*s, c.reads, cancel), c.expected) << c.what;
        s->read_ahead({}, nullptr);
        sim.backend->clear_faults();
    }
}

// A read ahead dropped unread, or never collected before the session ends, holds up nothing.
TEST_F(ReadAheadTest, UncollectedReadsHoldUpNothing) {
    auto s = open();
    const std::vector<std::string> ids = {"a", "b", "c"};
    // Three files need at most six messages and the channel has room for seven, so the job ends
    // without a reader.
    s->read_ahead(ids, make_cancel_flag());
    s->read_ahead({}, nullptr);
    EXPECT_EQ(read_all(*s, {"c"}, make_cancel_flag()), std::vector<std::string>{"cc"});
    EXPECT_TRUE(s->storages());
    s->read_ahead(ids, make_cancel_flag());
    auto thumbnail = s->thumbnail("a");
    ASSERT_TRUE(thumbnail);
    // A missing thumbnail is a success without a value, not an error.
    EXPECT_FALSE(thumbnail->has_value());
    // Closes the session while replies are still uncollected; this must return.
    s.reset();
}

}  // namespace
}  // namespace qvx::device
