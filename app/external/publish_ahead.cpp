#include "app/external/publish_ahead.hpp"

#include <memory>

namespace qvx::external {

PublishAhead::~PublishAhead() {
    if (thread_.joinable())
        thread_.join();
}

void PublishAhead::start(PublishBatch batch, AfterRename after_rename) {
    (void)finish();
    // Owned by the thread's body, so that whatever happens to it, its unpublished temporaries
    // are deleted with it.
    auto owned = std::make_shared<PublishBatch>(std::move(batch));
    auto started = starter_("qvx-copy-publish", [this, owned, after_rename] {
        outcomes_ = owned->publish(after_rename);
    });
    if (started) {
        thread_ = std::move(*started);
        return;
    }
    outcomes_ = owned->publish(after_rename);
}

std::vector<PublishBatch::Outcome> PublishAhead::finish() {
    if (thread_.joinable())
        thread_.join();
    return std::exchange(outcomes_, {});
}

}  // namespace qvx::external
