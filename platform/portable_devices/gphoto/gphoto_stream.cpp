#include "platform/portable_devices/gphoto/gphoto_stream.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/portable_devices/gphoto/gphoto_ids.hpp"

namespace qvx::pd::gphoto {
namespace {

// A file whose length differs from what the device announced.
Failure length_mismatch() {
    return Failure{hr::fail, ErrorInfo{"the file changed on the device while it was read", {}}};
}

// A file whose length the device did not say, and whose read ended where the length cannot be
// trusted: nothing at all, or exactly at the 32-bit limit where libgphoto2 stops reading a
// file whose size it only knows from a 32-bit field.
Failure length_unconfirmed(std::uint64_t got) {
    return Failure{hr::handle_eof,
                   ErrorInfo{got == 0 ? "the phone reports no length for the file and sent nothing"
                                      : "the phone reports no length for the file and stopped "
                                        "sending at 4294967295 bytes",
                             {}}};
}

// Pieces smaller than this are joined to the one before: the driver hands over a file of
// unknown length in 512-byte packets.
constexpr std::size_t kPieceJoin = 1u << 20;

// Appends with block copies: a buffer whose allocator leaves bytes uninitialised would insert,
// and move itself when it grows, byte by byte.
void append(ByteBuffer& to, std::span<const std::uint8_t> bytes) {
    const std::size_t at = to.size();
    if (to.capacity() < at + bytes.size()) {
        ByteBuffer bigger;
        bigger.reserve(std::max(at + bytes.size(), 2 * to.capacity()));
        bigger.resize(at);
        if (at > 0)
            std::memcpy(bigger.data(), to.data(), at);
        to = std::move(bigger);
    }
    to.resize(at + bytes.size());
    if (!bytes.empty())
        std::memcpy(to.data() + at, bytes.data(), bytes.size());
}

// The helper thread's side: the whole-file read pushes pieces, the reader pops them.
struct Pump {
    std::mutex m;
    std::condition_variable cv;
    std::deque<ByteBuffer> pieces;
    std::size_t front_used = 0;
    std::size_t buffered = 0;
    bool done = false;
    bool abandoned = false;
    GpCode result = gp::ok;

    GpCode push(std::span<const std::uint8_t> bytes) {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return abandoned || buffered < kStreamBufferLimit; });
        if (abandoned)
            return gp::cancel;
        if (!bytes.empty() && !pieces.empty() && pieces.back().size() < kPieceJoin) {
            append(pieces.back(), bytes);
            buffered += bytes.size();
            cv.notify_all();
        } else if (!bytes.empty()) {
            append(pieces.emplace_back(), bytes);
            buffered += bytes.size();
            cv.notify_all();
        }
        return gp::ok;
    }

    void finish(GpCode code) {
        std::lock_guard lock(m);
        done = true;
        result = code;
        cv.notify_all();
    }
};

class FileStream final : public Stream {
  public:
    FileStream(std::shared_ptr<CameraSession> session, std::string folder, std::string name,
               std::optional<std::uint64_t> size)
        : session_(std::move(session)),
          handle_(session_->handle),
          folder_(std::move(folder)),
          name_(std::move(name)),
          size_(size) {}

    ~FileStream() override {
        if (!helper_.joinable())
            return;
        {
            std::lock_guard lock(pump_->m);
            pump_->abandoned = true;
            pump_->cv.notify_all();
        }
        helper_.join();
    }

    Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
        if (buffer.empty())
            return 0;
        if (!handle_)
            return failure(hr::device_not_open);
        if (partial_route()) {
            auto n = read_part(buffer);
            if (n || n.error() != gp::not_supported || offset_ > 0)
                return finish_part(n);
            // A file of unknown length is refused by itself; only a refusal of a file whose
            // length is known says the driver has no partial reads.
            if (size_)
                session_->partial_reads = false;
        }
        return read_pumped(buffer);
    }

    // A piece the helper (or the read of a small file) already holds goes to the caller as it
    // is; anything else is read into a buffer no longer than what is left of the file.
    Result<ByteBuffer> take(std::size_t max) override {
        if (max == 0)
            return ByteBuffer{};
        if (!handle_)
            return failure(hr::device_not_open);
        if (!partial_route()) {
            if (!pump_ && !start_reading())
                return std::unexpected(length_mismatch());
            if (auto piece = take_piece(max))
                return std::move(*piece);
        }
        if (size_)
            max = static_cast<std::size_t>(
                std::clamp<std::uint64_t>(*size_ - std::min(offset_, *size_), 1, max));
        return Stream::take(max);
    }

    // Straight from the library's buffer to `write`. A file poured from its start is read whole
    // in one transfer, handing over the driver's own pieces: reading it in parts costs a
    // request each, and the driver gathers each part into a buffer of its own before it is
    // copied out (about a fifth more time for a phone's photo). A file already read in part
    // goes on in parts, through the session's one buffer, reused for every file.
    Result<std::uint64_t> pour(std::size_t chunk, const PieceWriter& write) override {
        if (!handle_)
            return failure(hr::device_not_open);
        if (offset_ == 0 && !pump_)
            return pour_whole(write);
        // Already read in part by `read` or `take`: on the same way.
        if (pump_ || !partial_route())
            return Stream::pour(chunk, write);
        const std::uint64_t start = offset_;
        auto poured = pour_parts(chunk, write);
        if (!poured)
            return poured;
        return *poured - start;
    }

  private:
    // The rest of the file read in parts to its end: the offset reached, or the failure.
    Result<std::uint64_t> pour_parts(std::size_t chunk, const PieceWriter& write) {
        ByteBuffer& buffer = session_->read_buffer;
        while (true) {
            std::size_t want = std::max<std::size_t>(chunk, 1);
            if (size_)
                want = static_cast<std::size_t>(
                    std::clamp<std::uint64_t>(*size_ - std::min(offset_, *size_), 1, want));
            if (buffer.size() < want)
                buffer.resize(want);  // left uninitialised: the read overwrites it
            auto got = finish_part(read_part(std::span<std::uint8_t>(buffer.data(), want)));
            if (!got)
                return std::unexpected(got.error());
            if (*got == 0)
                return offset_;
            if (!write(std::span<const std::uint8_t>(buffer.data(), *got)))
                return failure(hr::cancelled);
        }
    }

    // The whole file in the pieces the driver delivers. A driver that goes on after a piece was
    // refused (the directory driver does not look at what the append returned) gets nothing
    // more written.
    Result<std::uint64_t> pour_whole(const PieceWriter& write) {
        bool overran = false;
        bool stopped = false;
        auto r = handle_->read_all(folder_, name_, FileKind::Normal,
                                   [&](std::span<const std::uint8_t> piece) -> GpCode {
                                       if (overran || stopped)
                                           return gp::cancel;
                                       if (size_ && piece.size() > *size_ - offset_) {
                                           overran = true;
                                           return gp::cancel;
                                       }
                                       if (piece.empty())
                                           return gp::ok;
                                       if (!write(piece)) {
                                           stopped = true;
                                           return gp::cancel;
                                       }
                                       offset_ += piece.size();
                                       return gp::ok;
                                   });
        if (overran)
            return std::unexpected(length_mismatch());
        if (stopped)
            return failure(hr::cancelled);
        if (!r)
            return std::unexpected(read_failure(r.error()));
        if (size_ && offset_ != *size_)
            return std::unexpected(length_mismatch());
        if (!size_ && unconfirmed_end())
            return std::unexpected(length_unconfirmed(offset_));
        return offset_;
    }

    // Partial reads carry a 32-bit offset on most phones, and libgphoto2 refuses them past
    // 4 GiB there; a file that large is read whole from the start.
    bool partial_route() const {
        const bool large = size_ && *size_ > 0xFFFFFFFFu;
        return !pump_ && session_->partial_reads && !large;
    }

    // Starts the whole-file read: at once on this thread for a file that fits the buffer,
    // else on the helper. False when the small file ran past its length.
    bool start_reading() {
        if (size_ && *size_ <= kStreamBufferLimit && !read_small_file())
            return false;
        if (!pump_)
            start_pump();
        return true;
    }

    // The front piece of the pump, whole, when it is untouched and at most `max` long.
    std::optional<Result<ByteBuffer>> take_piece(std::size_t max) {
        std::unique_lock lock(pump_->m);
        pump_->cv.wait(lock, [&] { return !pump_->pieces.empty() || pump_->done; });
        if (pump_->pieces.empty() || pump_->front_used != 0 || pump_->pieces.front().size() > max)
            return std::nullopt;
        ByteBuffer piece = std::move(pump_->pieces.front());
        pump_->pieces.pop_front();
        pump_->buffered -= piece.size();
        pump_->cv.notify_all();
        offset_ += piece.size();
        if (size_ && offset_ > *size_)
            return std::unexpected(length_mismatch());
        return piece;
    }

    GpResult<std::size_t> read_part(std::span<std::uint8_t> buffer) {
        if (size_ && offset_ >= *size_)
            return 0;
        if (size_)
            buffer = buffer.first(
                static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), *size_ - offset_)));
        return handle_->read_part(folder_, name_, offset_, buffer);
    }

    // The library ends a transfer the phone cut short (a file cut on the phone while it is
    // read) with the same I/O failure as one of a phone pulled out: only a phone that still
    // answers tells the two apart, and then only this file failed.
    Failure read_failure(GpCode code) {
        if (code == gp::io && handle_->storages())
            return Failure{hr::fail,
                           ErrorInfo{"the phone stopped sending the file before its end", {}}};
        return failure_of(code);
    }

    Result<std::size_t> finish_part(const GpResult<std::size_t>& n) {
        if (!n)
            return std::unexpected(read_failure(n.error()));
        if (*n == 0 && size_ && offset_ != *size_)
            return std::unexpected(length_mismatch());
        if (*n == 0 && !size_ && unconfirmed_end())
            return std::unexpected(length_unconfirmed(offset_));
        offset_ += *n;
        return *n;
    }

    void start_pump() {
        pump_ = std::make_shared<Pump>();
        helper_ = std::thread([pump = pump_, handle = handle_, folder = folder_, name = name_] {
            GpCode code = gp::ok;
            try {
                auto r = handle->read_all(
                    folder, name, FileKind::Normal,
                    [&pump](std::span<const std::uint8_t> bytes) { return pump->push(bytes); });
                code = r ? gp::ok : r.error();
            } catch (...) {
                code = gp::error;
            }
            pump->finish(code);
        });
    }

    // A file the device says fits in the stream's buffer is read on the caller's thread: no
    // helper thread per photo, and memory stays within the same bound.
    bool read_small_file() {
        pump_ = std::make_shared<Pump>();
        ByteBuffer bytes;
        bytes.reserve(static_cast<std::size_t>(*size_));
        bool overran = false;
        auto r = handle_->read_all(folder_, name_, FileKind::Normal,
                                   [&](std::span<const std::uint8_t> piece) -> GpCode {
                                       if (bytes.size() + piece.size() > *size_) {
                                           overran = true;
                                           return gp::cancel;
                                       }
                                       append(bytes, piece);
                                       return gp::ok;
                                   });
        pump_->done = true;
        if (overran) {
            pump_->result = gp::error;
            return false;
        }
        pump_->buffered = bytes.size();
        if (!bytes.empty())
            pump_->pieces.push_back(std::move(bytes));
        pump_->result = r ? gp::ok : r.error();
        return true;
    }

    Result<std::size_t> read_pumped(std::span<std::uint8_t> buffer) {
        if (!pump_ && !start_reading())
            return std::unexpected(length_mismatch());
        std::unique_lock lock(pump_->m);
        pump_->cv.wait(lock, [&] { return !pump_->pieces.empty() || pump_->done; });
        std::size_t n = 0;
        while (n < buffer.size() && !pump_->pieces.empty()) {
            auto& front = pump_->pieces.front();
            const std::size_t take = std::min(buffer.size() - n, front.size() - pump_->front_used);
            std::memcpy(buffer.data() + n, front.data() + pump_->front_used, take);
            n += take;
            pump_->front_used += take;
            pump_->buffered -= take;
            if (pump_->front_used == front.size()) {
                pump_->pieces.pop_front();
                pump_->front_used = 0;
            }
        }
        pump_->cv.notify_all();
        if (n > 0) {
            offset_ += n;
            if (size_ && offset_ > *size_)
                return std::unexpected(length_mismatch());
            return n;
        }
        if (pump_->result != gp::ok)
            return std::unexpected(read_failure(pump_->result));
        if (size_ && offset_ != *size_)
            return std::unexpected(length_mismatch());
        if (!size_ && unconfirmed_end())
            return std::unexpected(length_unconfirmed(offset_));
        return 0;
    }

    bool unconfirmed_end() const { return offset_ == 0 || offset_ == 0xFFFFFFFFu; }

    std::shared_ptr<CameraSession> session_;
    std::shared_ptr<CameraHandle> handle_;
    std::string folder_;
    std::string name_;
    std::optional<std::uint64_t> size_;
    std::uint64_t offset_ = 0;
    std::shared_ptr<Pump> pump_;
    std::thread helper_;
};

class MemoryStream final : public Stream {
  public:
    explicit MemoryStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

    Result<std::size_t> read(std::span<std::uint8_t> buffer) override {
        const std::size_t n = std::min(buffer.size(), bytes_.size() - pos_);
        if (n > 0)
            std::memcpy(buffer.data(), bytes_.data() + pos_, n);
        pos_ += n;
        return n;
    }

  private:
    std::vector<std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

}  // namespace

std::unique_ptr<Stream> make_file_stream(std::shared_ptr<CameraSession> session, std::string folder,
                                         std::string name, std::optional<std::uint64_t> size) {
    return std::make_unique<FileStream>(std::move(session), std::move(folder), std::move(name),
                                        size);
}

std::unique_ptr<Stream> make_memory_stream(std::vector<std::uint8_t> bytes) {
    return std::make_unique<MemoryStream>(std::move(bytes));
}

}  // namespace qvx::pd::gphoto
