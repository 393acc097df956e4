// GLib's default main context for a host without a GLib loop of its own. Some platform work
// belongs to the application's main thread in GLib's sense, the thread that iterates the default
// main context: the desktop's volume monitor, through which a phone the desktop holds is
// released, is only used there (callers post to the context and wait for the answer). The
// desktop host's GTK loop iterates it, and the HTTP test host's loop iterates it between
// commands; the headless host, whose commands run on the caller's thread, has a
// `MainContextThread` do it.
#pragma once

#include <thread>

typedef struct _GMainLoop GMainLoop;

namespace qvx::host {

// Iterates the default main context on a thread of its own ("qvx-main-ctx") from construction
// to destruction. Where another thread already iterates the context, this one waits its turn
// and ends with the object all the same. Not copyable; destroy it on any thread but its own.
class MainContextThread {
  public:
    MainContextThread();
    ~MainContextThread();
    MainContextThread(const MainContextThread&) = delete;
    MainContextThread& operator=(const MainContextThread&) = delete;

  private:
    GMainLoop* loop_;
    std::thread thread_;
};

}  // namespace qvx::host
