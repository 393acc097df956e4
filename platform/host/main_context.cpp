#include "platform/host/main_context.hpp"

#include <glib.h>
#include <pthread.h>

#include <chrono>

namespace qvx::host {

MainContextThread::MainContextThread()
    : loop_(g_main_loop_new(g_main_context_default(), FALSE)), thread_([loop = loop_] {
          pthread_setname_np(pthread_self(), "qvx-main-ctx");
          g_main_loop_run(loop);
      }) {}

MainContextThread::~MainContextThread() {
    // A quit that comes before the loop runs is forgotten by it, and a quit posted to the
    // context may be run by another thread that iterates it, before this loop has started: so
    // wait until the loop says it runs (also while it waits for its turn at the context), then
    // quit it directly, which wakes it wherever it waits.
    while (!g_main_loop_is_running(loop_))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
}

}  // namespace qvx::host
