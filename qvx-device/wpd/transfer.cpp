#include "qvx-device/wpd/transfer.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <variant>

namespace qvx::device {
namespace {

using K = DeviceErrorKind;

using Chunk = pd::ByteBuffer;

// The caller's sink, lent to the session thread for one `wpd_read_file`: the read job writes
// each piece into it straight from the device's buffer. The caller takes it back before it
// returns, waiting for a write in progress, so that nothing is written after that.
class LentSink {
  public:
    explicit LentSink(ByteSink& sink) : sink_(&sink) {}

    // False when the piece was not written: the sink failed (now or before) or was taken back.
    bool write(std::span<const std::uint8_t> bytes) {
        std::lock_guard lock(m_);
        if (!sink_ || error_)
            return false;
        if (auto ec = sink_->write_all(bytes)) {
            error_ = ec;
            return false;
        }
        written_ += bytes.size();
        return true;
    }

    struct Returned {
        std::uint64_t written = 0;
        std::optional<std::error_code> error;
    };
    Returned take_back() {
        std::lock_guard lock(m_);
        sink_ = nullptr;
        return {written_, error_};
    }

  private:
    std::mutex m_;
    ByteSink* sink_;
    std::uint64_t written_ = 0;
    std::optional<std::error_code> error_;
};

// The read job's work: the file poured into the lent sink, with word of the bytes written now
// and then; returns the final message (sent by the caller of this function).
DeviceResult<std::uint64_t> pour_file(SessionContext& ctx, const std::string& id, LentSink& sink,
                                      Sender<ChunkMessage>& out, const CancelFlag& cancel,
                                      const WaitClock& clock) {
    auto stream =
        open_resource_stream(*ctx.resources, id, pd::ResourceKey::Default, WpdStage::Read);
    if (!stream)
        return std::unexpected(stream.error());
    if (cancel && cancel->load())
        return device_error(K::Cancelled);
    std::uint64_t total = 0;
    std::uint64_t told = 0;
    auto told_at = clock.now();
    bool caller_gone = false;
    auto poured = (*stream)->pour(kReadChunk, [&](std::span<const std::uint8_t> piece) {
        if (!sink.write(piece))
            return false;
        total += piece.size();
        if (total - told >= kReadChunk || clock.now() - told_at >= kPouredReportEvery) {
            if (!out.send(Poured{total})) {
                caller_gone = true;  // nobody reads what follows
                return false;
            }
            told = total;
            told_at = clock.now();
        }
        return !(cancel && cancel->load());
    });
    if (caller_gone || (cancel && cancel->load()))
        return device_error(K::Cancelled);
    if (!poured)
        return device_error(device_error_from_failure(poured.error(), WpdStage::Read));
    return total;
}

// A read that made no progress for the reply limit: its device call is asked to end and given
// the grace to do so, so that one file that hangs (a file cut short on the device, a driver
// that loops) ends alone; a call that still does not end leaves the session stuck.
void end_stalled_read(ComWorker<SessionContext>& worker, Receiver<ChunkMessage>& rx,
                      const std::function<void()>& on_stall) {
    if (!on_stall) {
        worker.mark_stuck();
        return;
    }
    on_stall();
    while (true) {
        auto late = worker.receive_within(rx, worker.close_grace());
        if (!late) {
            if (late.error().kind == K::Timeout)
                worker.mark_stuck();
            return;
        }
        if (std::holds_alternative<DeviceResult<std::uint64_t>>(*late))
            return;
    }
}

// The read-ahead job: for each file its one chunk and final result, until the caller is gone.
// A file longer than one chunk, or past the byte budget, gets `ReadAgain` and ends the job. At
// most two messages a file on a channel with room for all of them: the job never waits for
// the caller, so a read ahead that nobody collects holds up no later job.
void read_ahead_files(SessionContext& ctx, const std::vector<std::string>& ids,
                      Sender<ChunkMessage>& out, const CancelFlag& cancel) {
    std::uint64_t budget = kReadAheadBytes;
    for (const std::string& id : ids) {
        const auto fail = [&out](DeviceError e) {
            return out.send(DeviceResult<std::uint64_t>(std::unexpected(std::move(e))));
        };
        if (cancel && cancel->load()) {
            fail(DeviceError::of(K::Cancelled));
            return;
        }
        auto stream =
            open_resource_stream(*ctx.resources, id, pd::ResourceKey::Default, WpdStage::Read);
        if (!stream) {
            if (!fail(stream.error()))
                return;
            continue;
        }
        auto first = (*stream)->take(kReadChunk);
        if (!first) {
            if (!fail(device_error_from_failure(first.error(), WpdStage::Read)))
                return;
            continue;
        }
        const std::uint64_t n = first->size();
        if (n > budget) {
            out.send(ReadAgain{});
            return;
        }
        budget -= n;
        bool sent = true;
        if (n > 0) {
            auto rest = (*stream)->take(kReadChunk);
            if (rest && !rest->empty()) {
                out.send(ReadAgain{});
                return;
            }
            sent = out.send(std::move(*first)) &&
                   (rest ? out.send(DeviceResult<std::uint64_t>(n))
                         : fail(device_error_from_failure(rest.error(), WpdStage::Read)));
        } else {
            sent = out.send(DeviceResult<std::uint64_t>(n));
        }
        if (!sent)
            return;
    }
}

// Writes what arrives on `rx` into `sink` until the final message; a `ReadAgain` is returned
// as it is. A set `cancel` ends the wait at once, also while the device sends nothing.
std::variant<DeviceResult<std::uint64_t>, ReadAgain> receive_file(
    ComWorker<SessionContext>& worker, Receiver<ChunkMessage>& rx, ByteSink& sink,
    const ProgressCallback& progress, const std::function<void()>& on_stall,
    const std::atomic<bool>* cancel) {
    std::uint64_t total = 0;
    std::optional<DeviceError> sink_error;
    while (true) {
        auto message = worker.receive_in_reply_limit(rx, cancel);
        if (!message && message.error().kind == K::Timeout) {
            end_stalled_read(worker, rx, on_stall);
            return std::unexpected(message.error());
        }
        if (!message)
            return std::unexpected(message.error());
        if (std::holds_alternative<ReadAgain>(*message))
            return ReadAgain{};
        if (std::holds_alternative<Poured>(*message))
            continue;  // a read ahead sends chunks only
        if (auto* chunk = std::get_if<Chunk>(&*message)) {
            if (sink_error)
                continue;
            if (auto ec = sink.write_all(*chunk)) {
                sink_error = DeviceError::io(ec);
                continue;
            }
            total += chunk->size();
            if (progress)
                progress(total);
            continue;
        }
        auto& final = std::get<DeviceResult<std::uint64_t>>(*message);
        if (sink_error)
            return device_error(std::move(*sink_error));
        if (!final)
            return std::unexpected(final.error());
        return total;
    }
}

// Waits for the pouring job of `rx` to end, reporting its progress, and takes the sink back.
// The result is the bytes written into the sink, or: the sink's failure when the job ended;
// otherwise the job's error, or `Timeout` or `Disconnected` when it did not end.
DeviceResult<std::uint64_t> receive_poured(ComWorker<SessionContext>& worker,
                                           Receiver<ChunkMessage>& rx, LentSink& sink,
                                           const ProgressCallback& progress,
                                           const std::function<void()>& on_stall,
                                           const std::atomic<bool>* cancel) {
    std::uint64_t told = 0;
    const auto tell = [&](std::uint64_t total) {
        if (total <= told)
            return;
        told = total;
        if (progress)
            progress(total);
    };
    std::optional<DeviceResult<std::uint64_t>> ended;  // the job's final message
    std::optional<DeviceError> unended;                // why it was not waited for further
    while (!ended && !unended) {
        auto message = worker.receive_in_reply_limit(rx, cancel);
        if (!message)
            unended = std::move(message.error());
        else if (auto* poured = std::get_if<Poured>(&*message))
            tell(poured->total);
        else if (auto* final = std::get_if<DeviceResult<std::uint64_t>>(&*message))
            ended = std::move(*final);
    }
    // Taken back as soon as the file is given up, so that a stalled read that goes on within
    // its grace writes nothing more.
    const LentSink::Returned back = sink.take_back();
    if (unended && unended->kind == K::Timeout)
        end_stalled_read(worker, rx, on_stall);
    tell(back.written);
    if (unended)
        return device_error(std::move(*unended));
    if (back.error)
        return device_error(DeviceError::io(*back.error));
    if (!*ended)
        return std::unexpected(ended->error());
    return back.written;
}

}  // namespace

DeviceResult<std::unique_ptr<pd::Stream>> open_resource_stream(pd::Resources& resources,
                                                               const std::string& object_id,
                                                               pd::ResourceKey key,
                                                               WpdStage stage) {
    auto stream = resources.get_stream(object_id, key);
    if (!stream)
        return device_error(device_error_from_failure(stream.error(), stage));
    if (!*stream)
        return device_error(K::NotFound);
    return std::move(*stream);
}

std::optional<ReadAhead> wpd_read_ahead(ComWorker<SessionContext>& worker,
                                        std::vector<std::string> object_ids, CancelFlag cancel) {
    auto [tx, rx] = make_channel<ChunkMessage>(2 * object_ids.size() + 1);
    auto posted = worker.post([tx = std::move(tx), ids = object_ids,
                               cancel = std::move(cancel)](SessionContext& ctx) mutable {
        OperationHook hook(ctx, cancel);
        read_ahead_files(ctx, ids, tx, cancel);
    });
    if (!posted)
        return std::nullopt;
    return ReadAhead{std::move(object_ids), 0, std::move(rx)};
}

DeviceResult<std::uint64_t> wpd_read_file(ComWorker<SessionContext>& worker,
                                          const std::string& object_id, ByteSink& sink,
                                          CancelFlag cancel, const ProgressCallback& progress,
                                          const std::function<void()>& on_stall,
                                          std::optional<ReadAhead>* ahead) {
    if (ahead && *ahead && (*ahead)->next < (*ahead)->object_ids.size() &&
        (*ahead)->object_ids[(*ahead)->next] == object_id) {
        ReadAhead& files = **ahead;
        ++files.next;
        auto got = receive_file(worker, files.replies, sink, progress, on_stall, cancel.get());
        auto* result = std::get_if<DeviceResult<std::uint64_t>>(&got);
        if (!result || !*result || files.next == files.object_ids.size())
            ahead->reset();
        if (result)
            return std::move(*result);
    }
    if (ahead)
        ahead->reset();  // out of order: what was read ahead is dropped
    auto [tx, rx] = make_channel<ChunkMessage>(2);
    auto lent = std::make_shared<LentSink>(sink);
    auto posted = worker.post([tx = std::move(tx), id = object_id, cancel, lent,
                               clock = worker.clock()](SessionContext& ctx) mutable {
        OperationHook hook(ctx, cancel);
        auto result = pour_file(ctx, id, *lent, tx, cancel, *clock);
        tx.send(std::move(result));
    });
    if (!posted) {
        lent->take_back();
        return std::unexpected(posted.error());
    }
    return receive_poured(worker, rx, *lent, progress, on_stall, cancel.get());
}

DeviceResult<std::optional<std::vector<std::uint8_t>>> wpd_thumbnail(
    ComWorker<SessionContext>& worker, const std::string& object_id, CancelFlag cancel) {
    using Thumb = std::optional<std::vector<std::uint8_t>>;
    const std::atomic<bool>* flag = cancel.get();
    return worker.call_unless_cancelled<Thumb>(
        [id = object_id, cancel = std::move(cancel)](SessionContext& ctx) -> DeviceResult<Thumb> {
            OperationHook hook(ctx, cancel);
            if (cancel && cancel->load())
                return device_error(K::Cancelled);
            auto stream = open_resource_stream(*ctx.resources, id, pd::ResourceKey::Thumbnail,
                                               WpdStage::General);
            if (!stream) {
                // A cancelled read is no missing thumbnail: it must not be remembered as one.
                if (stream.error().kind == K::Disconnected || (cancel && cancel->load()))
                    return std::unexpected(cancel && cancel->load() ? DeviceError::of(K::Cancelled)
                                                                    : stream.error());
                return Thumb();
            }
            std::vector<std::uint8_t> buffer(kThumbnailBuffer, 0);
            std::vector<std::uint8_t> bytes;
            while (true) {
                auto count = (*stream)->read(buffer);
                if (!count) {
                    auto e = device_error_from_hresult(count.error().code, WpdStage::General,
                                                       "IStream::Read");
                    if (e.kind == K::Disconnected)
                        return device_error(std::move(e));
                    return Thumb();
                }
                const std::size_t n = std::min(*count, kThumbnailBuffer);
                if (n == 0)
                    return bytes.empty() ? Thumb() : Thumb(std::move(bytes));
                bytes.insert(bytes.end(), buffer.begin(),
                             buffer.begin() + static_cast<std::ptrdiff_t>(n));
                if (bytes.size() > kThumbnailMax)
                    return Thumb();
            }
        },
        flag);
}

DeviceResult<Deletion> wpd_delete_item(ComWorker<SessionContext>& worker,
                                       const std::string& object_id, CancelFlag cancel) {
    const std::atomic<bool>* flag = cancel.get();
    return worker.call_unless_cancelled<Deletion>(
        [id = object_id,
         cancel = std::move(cancel)](SessionContext& ctx) -> DeviceResult<Deletion> {
            OperationHook hook(ctx, cancel);
            if (!ctx.read_write)
                return device_error(K::Unsupported);
            if (cancel && cancel->load())
                return device_error(K::Cancelled);
            const std::string ids[] = {id};
            auto results = ctx.content->delete_objects(ids);
            if (!results)
                return device_error(device_error_from_failure(results.error(), WpdStage::Delete));
            Deletion deletion;
            if (!results->empty()) {
                const auto* e = std::get_if<pd::ErrorValue>(&results->front());
                if (e && pd::failed(e->code))
                    return device_error(
                        device_error_from_hresult(e->code, WpdStage::Delete, "Delete"));
                deletion.name_still_listed = e && e->code == pd::hr::s_false;
            }
            return deletion;
        },
        flag);
}

}  // namespace qvx::device
