/*
 * Runs the HEIC probe in a task and resolves with its boolean; the task's error path resolves too,
 * with false, so callers see only true or false.
 */
#include "app/shell/heic_available.hpp"

#include "app/rename/heic_convert.hpp"
#include "app/shell/reply.hpp"

namespace qvx::shell {

void qvx_heic_available(const App& app, host::CommandRequest request) {
    run_as_task(
        app, std::move(request),
        [](const App&, host::CommandRequest& req) {
            req.reply.resolve(host::Json(probe_heic_support()));
        },
        [](host::Reply& reply, const std::string&) { reply.resolve(host::Json(false)); });
}

}  // namespace qvx::shell
