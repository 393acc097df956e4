// The photos of a virtual phone's camera folder for the "delete after" benchmarks (2-8 MB each,
// named IMG_00001.JPG on), the check that the chosen ones landed byte-identical and that the phone
// deleted exactly those, and gphoto2's shell taking and deleting them beside ours.
// Single-threaded use in one benchmark process.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.hpp"
#include "bench/phone_session.hpp"
#include "tests/virtual_phone/virtual_phone.hpp"

extern char** environ;

namespace qvx::bench {

inline constexpr const char* kCameraFolder = "/DCIM/Camera";

// A phone's photo: 2 to 8 MB, spread over the folder.
inline std::uint64_t photo_bytes(std::size_t n) {
    return 2'000'000 + (n * 7919 % 6001) * 1000;
}

inline std::string photo_name(std::size_t n) {
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%05zu.JPG", n);
    return name;
}

inline std::string phone_lines(std::size_t files) {
    std::string lines = "kind=android\n";
    for (std::size_t n = 1; n <= files; ++n)
        lines += "file=1|" + std::string(kCameraFolder) + "/" + photo_name(n) + "|" +
                 std::to_string(photo_bytes(n)) + "||\n";
    return lines;
}

inline std::size_t photo_number(const std::string& name) {
    return static_cast<std::size_t>(std::atol(name.c_str() + 4));
}

// The photos taken from the folder: the first `taken` it lists.
inline std::set<std::string> taken_names(std::size_t taken) {
    std::set<std::string> out;
    for (std::size_t n = 1; n <= taken; ++n)
        out.insert(photo_name(n));
    return out;
}

// Whether exactly the taken photos landed in `out`, each byte for byte the phone's, and the
// phone deleted exactly those.
inline bool landed_and_deleted(const vphone::VirtualPhone& phone, const std::filesystem::path& out,
                               std::size_t taken) {
    const auto want = taken_names(taken);
    std::set<std::string> landed;
    for (const auto& e : std::filesystem::directory_iterator(out)) {
        const std::string name = e.path().filename().string();
        if (!e.is_regular_file() || !want.contains(name) ||
            !vphone::VirtualPhone::same_content(e.path(), std::string(kCameraFolder) + "/" + name,
                                                photo_bytes(photo_number(name)))) {
            std::fprintf(stderr, "%s: not one of the photos taken, or not the phone's bytes\n",
                         name.c_str());
            return false;
        }
        landed.insert(name);
    }
    if (landed != want) {
        std::fprintf(stderr, "%zu of %zu photos landed\n", landed.size(), want.size());
        return false;
    }
    std::size_t deleted = 0;
    std::ifstream control(phone.control());
    for (std::string line; std::getline(control, line);)
        deleted += line.starts_with("deleted=") ? 1 : 0;
    for (const auto& name : want)
        if (!phone.deleted(1, std::string(kCameraFolder) + "/" + name)) {
            std::fprintf(stderr, "%s: not deleted from the phone\n", name.c_str());
            return false;
        }
    if (deleted != want.size()) {
        std::fprintf(stderr, "the phone deleted %zu files, %zu were taken\n", deleted, want.size());
        return false;
    }
    return true;
}

// Whether `path` holds `bytes` bytes yet.
inline bool landed(const std::filesystem::path& path, std::uint64_t bytes) {
    std::error_code ec;
    return std::filesystem::file_size(path, ec) == bytes && !ec;
}

// gphoto2 on the virtual phone with `extra` arguments, its input from `input` (none: -1), its
// output dropped, run in `cwd` (empty: here). Its process id, or -1.
inline pid_t spawn_gphoto2(const std::vector<std::string>& extra, int input,
                           const std::filesystem::path& cwd) {
    auto args = kGphoto2VirtualPhone;
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input >= 0)
        posix_spawn_file_actions_adddup2(&actions, input, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

// gphoto2's shell over the folder of `files`: the last photo of the folder taken first (the
// shell lists the folder to find it), then, timed from that photo being on the disk to the
// shell's exit, each of the first `taken` photos taken and deleted. Seconds per file, or -1.
inline double gphoto2_per_file(const std::filesystem::path& out, std::size_t files,
                               std::size_t taken) {
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = spawn_gphoto2({"--shell"}, in[0], out);
    ::close(in[0]);
    if (pid <= 0) {
        ::close(in[1]);
        return -1;
    }
    const auto say = [&](const std::string& text) {
        for (std::size_t at = 0; at < text.size();) {
            const ssize_t n = ::write(in[1], text.data() + at, text.size() - at);
            if (n <= 0)
                return false;
            at += static_cast<std::size_t>(n);
        }
        return true;
    };
    const auto first = out / photo_name(files);
    bool ok = say("cd /store_00010001" + std::string(kCameraFolder) + "\nget " + photo_name(files) +
                  "\n");
    int status = 0;
    while (ok && !landed(first, photo_bytes(files))) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            std::fprintf(stderr, "gphoto2: its shell ended before it took the first photo\n");
            ::close(in[1]);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::string commands;
    for (std::size_t n = 1; n <= taken; ++n)
        commands += "get " + photo_name(n) + "\ndelete " + photo_name(n) + "\n";
    commands += "exit\n";
    const auto start = Clock::now();
    ok = ok && say(commands);
    ::close(in[1]);
    ::waitpid(pid, &status, 0);
    const double seconds = seconds_since(start);
    std::filesystem::remove(first);
    if (!ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return seconds / static_cast<double>(taken);
}

}  // namespace qvx::bench
