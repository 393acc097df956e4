/*
 * Drives the periodic checks from a detached thread that does no checking itself: each round posts
 * one check to the application's pool, blocks until it has ended, then sleeps. Waiting for the end
 * keeps this loop from having two checks running at once.
 */
#include "app/update/update_thread.hpp"

#include <future>
#include <system_error>
#include <thread>

#include "app/shell/app.hpp"
#include "app/shell/diagnostic_log.hpp"
#include "app/update/update_check.hpp"
#include "app/update/update_service.hpp"

namespace qvx::update {

void update_check_loop(const shell::App& app) {
    UpdateService* service = app.update();
    // The order matters: without a service or a key the loop returns before the first sleep.
    if (!service || !service->available() || !service->sleep(kFirstCheckDelay))
        return;
    for (;;) {
        std::promise<void> ended;
        auto done = ended.get_future();
        // The task holds ended by reference; the wait below keeps this round's promise alive until
        // the task has set it.
        app.tasks().post([&app, &ended] {
            // Whatever happens inside, the thread must learn that the check ended.
            try {
                run_update_check(app, false);
            } catch (...) {
            }
            ended.set_value();
        });
        done.wait();
        // The hour counts from the end of the check.
        if (!service->sleep(kCheckPeriod))
            return;
    }
}

void run_update_thread(const shell::App& app) {
    try {
        update_check_loop(app);
    } catch (const std::exception& e) {
        shell::diagnostic_logger(shell::kUpdateTarget)
            ->warn("[atualizacao] a thread de atualização parou: {}", e.what());
    }
}

std::expected<void, std::string> start_update_thread(const shell::App& app) {
    try {
        // cref is needed because std::thread copies its arguments. The thread keeps only a
        // reference, so app must outlive it.
        std::thread(&run_update_thread, std::cref(app)).detach();
    } catch (const std::system_error& e) {
        return std::unexpected(std::string("thread de atualização: ") + e.what());
    }
    return {};
}

}  // namespace qvx::update
