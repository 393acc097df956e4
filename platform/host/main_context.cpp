#include "platform/host/main_context.hpp"

#include <glib.h>
#include <pthread.h>

namespace qvx::host {

MainContextThread::MainContextThread()
    : loop_(g_main_loop_new(g_main_context_default(), FALSE)), thread_([loop = loop_] {
          pthread_setname_np(pthread_self(), "qvx-main-ctx");
          g_main_loop_run(loop);
      }) {}

MainContextThread::~MainContextThread() {
    // Quit from inside the loop: a quit that came before the loop started running would be
    // forgotten by it.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        g_main_loop_ref(loop_),
        [](gpointer loop) { g_main_loop_unref(static_cast<GMainLoop*>(loop)); });
    g_source_attach(quit, g_main_context_default());
    g_source_unref(quit);
    thread_.join();
    g_main_loop_unref(loop_);
}

}  // namespace qvx::host
