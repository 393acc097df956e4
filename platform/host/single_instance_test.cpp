/*
 * Exercises the single-instance claim end to end on real files and sockets in temporary folders. A
 * test claims once to become the running instance, starts its listener, then claims again from the
 * same thread and expects a hand-over. Both roles fit in one process because `flock` belongs to
 * the open file description: the second claim opens the lock file anew and finds it taken. The
 * listener has to be started before the second claim, which otherwise waits out its ten-second
 * default limit and fails.
 */
#include "platform/host/single_instance.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>

#include "platform/testing/temp_dir.hpp"

namespace qvx::host {
namespace {

using testing_support::TempDir;

// Moves the guard out of a claim, or records a failure and returns null when the claim failed or
// was handed over. The EXPECT macros let the helper return a value, so callers follow with
// ASSERT_TRUE to stop there. The text after `<<` is evaluated on failure alone, so `error()` isn't
// read from a successful claim.
std::unique_ptr<InstanceGuard> take_guard(std::expected<InstanceClaim, std::string> claim) {
    EXPECT_TRUE(claim) << claim.error();
    if (!claim)
        return nullptr;
    auto* guard = std::get_if<std::unique_ptr<InstanceGuard>>(&*claim);
    EXPECT_TRUE(guard) << "expected to become the running instance";
    return guard ? std::move(*guard) : nullptr;
}

TEST(SingleInstance, ALaterLaunchHandsOverUntilTheFirstEnds) {
    TempDir tmp;
    // Left uncreated, so that the claim makes the folder itself and the mode check below sees its
    // 0700.
    const auto dir = tmp.path() / "run";
    auto first = take_guard(claim_single_instance(dir, "app", {}, "/"));
    ASSERT_TRUE(first);
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    std::atomic<int> launches{0};
    first->listen([&] { ++launches; });
    for (int i = 1; i <= 2; ++i) {
        auto second = claim_single_instance(dir, "app", {"--x", "y"}, "/tmp");
        ASSERT_TRUE(second) << second.error();
        EXPECT_TRUE(std::holds_alternative<HandedOver>(*second));
        // The launch is acknowledged only after the running instance was told.
        EXPECT_EQ(launches.load(), i);
    }

    // The destructor joins the listener, removes the socket and closes the lock's descriptor, so
    // the next claim takes the lock at once.
    first.reset();
    EXPECT_FALSE(std::filesystem::exists(dir / "app.sock"));
    auto again = take_guard(claim_single_instance(dir, "app", {}, "/"));
    EXPECT_TRUE(again);
}

TEST(SingleInstance, AStaleSocketFileIsReplaced) {
    TempDir tmp;
    // A regular file, not a socket: the claim renames it aside instead of unlinking it, and `bind`
    // then finds the name free.
    std::ofstream(tmp.path() / "app.sock") << "left by a crash";
    auto guard = take_guard(claim_single_instance(tmp.path(), "app", {}, "/"));
    ASSERT_TRUE(guard);
    std::atomic<int> launches{0};
    guard->listen([&] { ++launches; });
    auto second = claim_single_instance(tmp.path(), "app", {}, "/");
    ASSERT_TRUE(second);
    EXPECT_TRUE(std::holds_alternative<HandedOver>(*second));
    EXPECT_EQ(launches.load(), 1);
}

// Whatever sits at the socket's name that is not a socket is set aside, untouched, and the
// application starts and answers later launches.
TEST(SingleInstance, ANonSocketAtTheSocketNameIsSetAside) {
    // `make` plants the obstacle at the socket's name before the claim; `check` examines it
    // afterwards under its set-aside name.
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path& at, const std::filesystem::path& tmp)> make;
        std::function<void(const std::filesystem::path& aside, const std::filesystem::path& tmp)>
            check;
    };
    const std::vector<Case> cases = {
        {"a folder with a file in it",
         [](auto& at, auto&) {
             std::filesystem::create_directory(at);
             std::ofstream(at / "keep.txt") << "mine";
         },
         [](auto& aside, auto&) {
             EXPECT_TRUE(std::filesystem::is_directory(aside));
             EXPECT_TRUE(std::filesystem::exists(aside / "keep.txt"));
         }},
        {"an empty folder", [](auto& at, auto&) { std::filesystem::create_directory(at); },
         [](auto& aside, auto&) { EXPECT_TRUE(std::filesystem::is_directory(aside)); }},
        {"a FIFO", [](auto& at, auto&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
         [](auto& aside, auto&) {
             EXPECT_EQ(std::filesystem::symlink_status(aside).type(),
                       std::filesystem::file_type::fifo);
         }},
        {"a link to a file outside",
         [](auto& at, auto& tmp) {
             std::ofstream(tmp / "outside.txt") << "not ours";
             // The claim looks with `lstat` and renames the link itself, so the file it points to
             // keeps its text.
             std::filesystem::create_symlink(tmp / "outside.txt", at);
         },
         [](auto& aside, auto& tmp) {
             EXPECT_TRUE(std::filesystem::is_symlink(aside));
             std::ifstream in(tmp / "outside.txt");
             std::string text;
             std::getline(in, text);
             EXPECT_EQ(text, "not ours");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        const auto dir = tmp.path() / "run";
        std::filesystem::create_directory(dir);
        c.make(dir / "app.sock", tmp.path());
        auto guard = take_guard(claim_single_instance(dir, "app", {}, "/"));
        ASSERT_TRUE(guard);
        c.check(dir / "app.sock.corrompido", tmp.path());
        struct stat st {};
        // `lstat` rather than `stat`, so a link leading to a socket would not pass for the socket
        // itself.
        ASSERT_EQ(::lstat((dir / "app.sock").c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        std::atomic<int> launches{0};
        guard->listen([&] { ++launches; });
        auto second = claim_single_instance(dir, "app", {}, "/");
        ASSERT_TRUE(second) << second.error();
        EXPECT_TRUE(std::holds_alternative<HandedOver>(*second));
        EXPECT_EQ(launches.load(), 1);
    }
}

TEST(SingleInstance, AVeryLongFolderPathStillWorks) {
    TempDir tmp;
    auto dir = tmp.path();
    // Four parts of 40 characters with their separators add 164 to the path, more than Linux's
    // 108-byte `sun_path` holds, so both binding and connecting go through /proc/self/fd.
    for (int i = 0; i < 4; ++i)
        dir /= std::string(40, static_cast<char>('a' + i));
    auto guard = take_guard(claim_single_instance(dir, "com.quonderavelix.windows", {}, "/"));
    ASSERT_TRUE(guard);
    std::atomic<int> launches{0};
    guard->listen([&] { ++launches; });
    auto second = claim_single_instance(dir, "com.quonderavelix.windows", {}, "/");
    ASSERT_TRUE(second) << second.error();
    EXPECT_TRUE(std::holds_alternative<HandedOver>(*second));
    EXPECT_EQ(launches.load(), 1);
}

TEST(SingleInstance, AnUnusableFolderIsAnError) {
    TempDir tmp;
    // A regular file as the parent makes creating the folder fail, so the claim ends before it
    // opens a lock.
    std::ofstream(tmp.path() / "file") << "x";
    auto claim = claim_single_instance(tmp.path() / "file" / "below", "app", {}, "/");
    EXPECT_FALSE(claim);
}

}  // namespace
}  // namespace qvx::host
