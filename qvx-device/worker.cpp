#include "qvx-device/worker.hpp"

#include <pthread.h>

namespace qvx::device {

std::expected<std::thread, std::error_code> start_named_thread(const std::string& name,
                                                               ThreadBody body) {
    try {
        return std::thread([os_name = name.substr(0, 15), body = std::move(body)]() mutable {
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

}  // namespace qvx::device
