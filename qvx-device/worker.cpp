/*
 * Starts threads whose bodies cannot end the process by throwing, and measures a thread's
 * processor time from outside through a clock id fetched once.
 */
#include "qvx-device/worker.hpp"

#include <pthread.h>
#include <time.h>

namespace qvx::device {

std::expected<std::thread, std::error_code> start_named_thread(const std::string& name,
                                                               ThreadBody body) {
    try {
        return std::thread([os_name = name.substr(0, 15), body = std::move(body)]() mutable {
            // Linux rejects a longer name outright instead of cutting it, hence the cut to 15
            // bytes beforehand.
            pthread_setname_np(pthread_self(), os_name.c_str());
            try {
                body();
            } catch (...) {
                // Bodies map their own failures; nothing may end the process from here.
            }
        });
    } catch (const std::system_error& e) {
        return std::unexpected(e.code());
    }
}

WorkMeter thread_cpu_meter(std::thread& thread) {
    clockid_t id{};
    // The handle is valid only while the thread is joinable, so that is tested first.
    if (!thread.joinable() || pthread_getcpuclockid(thread.native_handle(), &id) != 0)
        return {};
    return [id]() -> std::optional<std::chrono::nanoseconds> {
        timespec t{};
        // `receive_in_reply_limit` counts a failed reading as no work.
        if (clock_gettime(id, &t) != 0)
            return std::nullopt;
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    };
}

}  // namespace qvx::device
