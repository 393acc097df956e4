// Publishing a batch of copies (see `PublishBatch`) on a thread of its own, so that a job copies
// its next batch while this one's data and names go to the disk: the waits for the disk then
// overlap the copying instead of adding to it. Nothing changes in what a batch guarantees; only
// the job learns of its outcomes later, when it takes them before starting the next batch.
//
// One batch is in flight at a time. Used from one job's thread; the callback given to `start`
// runs on the publishing thread and must touch nothing the job's thread uses meanwhile.
#pragma once

#include <functional>
#include <thread>
#include <vector>

#include "app/external/file_transfer.hpp"
#include "qvx-device/worker.hpp"

namespace qvx::external {

class PublishAhead {
  public:
    using AfterRename = std::function<void(const PublishBatch::Outcome&)>;

    explicit PublishAhead(device::ThreadStarter starter = device::start_named_thread)
        : starter_(std::move(starter)) {}
    // Waits for the batch in flight; its outcomes are dropped (its copies keep their names).
    ~PublishAhead();
    PublishAhead(const PublishAhead&) = delete;
    PublishAhead& operator=(const PublishAhead&) = delete;

    // Starts publishing `batch` (see `PublishBatch::publish`), after waiting for the batch in
    // flight, whose outcomes are then dropped: take them with `finish` first. Where no thread
    // can be started, the batch is published here, before returning.
    void start(PublishBatch batch, AfterRename after_rename = nullptr);

    // Waits for the batch started last and returns its outcomes: one per file, in the order
    // added; none at all when publishing stopped early (memory ran out), so that a file without
    // an outcome may or may not have its name. Empty when nothing was started since the last
    // call.
    std::vector<PublishBatch::Outcome> finish();

  private:
    device::ThreadStarter starter_;
    std::thread thread_;
    std::vector<PublishBatch::Outcome> outcomes_;  // the publishing thread's, until joined
};

}  // namespace qvx::external
