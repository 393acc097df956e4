// For tests of the hosts' GLib loops: posts a call to GLib's default main context and says on
// which thread it ran.
#pragma once

#include <glib.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>

namespace qvx::host::testing_support {

// The thread that ran a call posted to the default main context now; none when nothing
// iterated the context within `limit` (a safety net against a hung test, not a timing).
inline std::optional<std::thread::id> main_context_thread(
    std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto ran = std::make_shared<std::promise<std::thread::id>>();
    auto future = ran->get_future();
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::shared_ptr<std::promise<std::thread::id>>*>(data))
                ->set_value(std::this_thread::get_id());
            return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<std::promise<std::thread::id>>(ran),
        [](gpointer data) {
            delete static_cast<std::shared_ptr<std::promise<std::thread::id>>*>(data);
        });
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
    if (future.wait_for(limit) != std::future_status::ready)
        return std::nullopt;
    return future.get();
}

}  // namespace qvx::host::testing_support
