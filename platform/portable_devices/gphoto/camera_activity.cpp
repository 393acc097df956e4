#include "platform/portable_devices/gphoto/camera_api.hpp"

namespace qvx::pd::gphoto {
namespace {

// The innermost scope of this thread: the library's log calls arrive on the thread that made
// the call, and only that call's owner wants to hear of them.
thread_local ActivityScope* current_scope = nullptr;
thread_local const std::function<void(bool)>* current_hook = nullptr;

}  // namespace

ActivityScope::ActivityScope(std::function<void(bool device)> hook)
    : hook_(std::move(hook)), outer_(current_scope) {
    current_scope = this;
    current_hook = hook_ ? &hook_ : nullptr;
}

ActivityScope::~ActivityScope() {
    current_scope = outer_;
    current_hook = outer_ && outer_->hook_ ? &outer_->hook_ : nullptr;
}

bool camera_activity_wanted() {
    return current_hook != nullptr;
}

void note_camera_activity(bool device) {
    // A hook must not re-enter the library; guard against it anyway.
    if (const auto* hook = current_hook) {
        current_hook = nullptr;
        (*hook)(device);
        current_hook = hook;
    }
}

}  // namespace qvx::pd::gphoto
