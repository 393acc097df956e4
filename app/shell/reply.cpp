/*
 * Turns the outcome of a command into its reply, either directly or from a worker pool task that
 * owns the request and converts exceptions into answers.
 */
#include "app/shell/reply.hpp"

#include <exception>
#include <memory>

namespace qvx::shell {

void respond_job_started(host::Reply& reply, std::expected<std::uint64_t, CmdError> started) {
    if (!started) {
        respond_error(reply, std::move(started.error()));
        return;
    }
    host::Json out = host::Json::object();
    out["jobId"] = *started;
    reply.resolve(std::move(out));
}

void reject_failed_task(host::Reply& reply, const std::string& what) {
    reply.reject(host::Json("task failed: " + what));
}

void run_as_task(const App& app, host::CommandRequest&& request,
                 std::function<void(const App&, host::CommandRequest&)> body,
                 TaskFailure on_failure) {
    // The shared pointer keeps the closure copyable and the request alive until the task is done
    // with it.
    auto owned = std::make_shared<host::CommandRequest>(std::move(request));
    // app is captured by reference, so it must outlive the task.
    app.tasks().post([&app, owned, body = std::move(body), on_failure = std::move(on_failure)] {
        try {
            body(app, *owned);
        } catch (const std::exception& e) {
            on_failure(owned->reply, e.what());
        } catch (...) {
            on_failure(owned->reply, "unknown exception");
        }
    });
}

}  // namespace qvx::shell
