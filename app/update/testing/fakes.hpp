// For tests: the updater's platform without a network or a process: an HTTPS client that
// answers from a table (and can hold one address until the test lets it go), an installer
// launcher that records what it was asked, a wall clock the test sets, and a record of the
// process ends asked for.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/update/https_client.hpp"
#include "app/update/installer_launcher.hpp"

namespace qvx::update::testing_support {

class FakeHttps final : public HttpsClient {
  public:
    using Answer = std::expected<HttpsResponse, std::string>;

    void serve(const std::string& url, long status, std::vector<std::uint8_t> body) {
        std::lock_guard lock(mutex_);
        routes_[url] = HttpsResponse{status, std::move(body)};
    }
    void fail(const std::string& url, std::string error) {
        std::lock_guard lock(mutex_);
        routes_[url] = std::unexpected(std::move(error));
    }
    // Calls for `url` wait until `release_hold` is called.
    void hold(const std::string& url) {
        std::lock_guard lock(mutex_);
        held_ = url;
    }
    // Waits until a call for the held address is waiting.
    void wait_until_held() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return waiting_ > 0; });
    }
    void release_hold() {
        std::lock_guard lock(mutex_);
        held_.clear();
        changed_.notify_all();
    }
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    Answer get(const std::string& url, std::size_t max_bytes, const ChunkCallback&) override {
        std::unique_lock lock(mutex_);
        requests_.push_back(url);
        if (!held_.empty() && url == held_) {
            ++waiting_;
            changed_.notify_all();
            changed_.wait(lock, [&] { return held_.empty(); });
            --waiting_;
        }
        const auto it = routes_.find(url);
        if (it == routes_.end())
            return std::unexpected("could not fetch " + url + ": no route");
        if (it->second && it->second->body.size() > max_bytes)
            return std::unexpected(std::string("too large"));
        return it->second;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, Answer> routes_;
    std::vector<std::string> requests_;
    std::string held_;
    int waiting_ = 0;
};

class FakeLauncher final : public InstallerLauncher {
  public:
    struct Launch {
        std::vector<std::uint8_t> installer;
        std::string install_mode;
        bool relaunch = false;
        std::vector<std::string> args;
    };

    std::expected<void, std::string> launch(const InstallRequest& request) override {
        std::lock_guard lock(mutex_);
        launches_.push_back({{request.installer.begin(), request.installer.end()},
                             request.install_mode,
                             request.relaunch,
                             request.args});
        if (!failure_.empty())
            return std::unexpected(failure_);
        return {};
    }
    void fail_with(std::string text) {
        std::lock_guard lock(mutex_);
        failure_ = std::move(text);
    }
    std::vector<Launch> launches() const {
        std::lock_guard lock(mutex_);
        return launches_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Launch> launches_;
    std::string failure_;
};

// A wall clock that reads what the test set, in whole seconds (negative: before 1970).
class FakeClock {
  public:
    explicit FakeClock(std::int64_t seconds = 1'700'000'000) : seconds_(seconds) {}
    void set(std::int64_t seconds) { seconds_ = seconds; }
    void advance(std::chrono::seconds by) { seconds_ += by.count(); }
    std::int64_t seconds() const { return seconds_; }
    std::chrono::system_clock::time_point now() const {
        return std::chrono::system_clock::time_point(std::chrono::seconds(seconds_.load()));
    }

  private:
    std::atomic<std::int64_t> seconds_;
};

// The process ends asked for.
class ExitRecorder {
  public:
    void end(int code) {
        std::lock_guard lock(mutex_);
        codes_.push_back(code);
    }
    std::vector<int> codes() const {
        std::lock_guard lock(mutex_);
        return codes_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<int> codes_;
};

}  // namespace qvx::update::testing_support
