#include "app/external/file_transfer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "app/download/destination_problem.hpp"
#include "platform/fd_io.hpp"
#include "platform/fs.hpp"
#include "platform/fs_at.hpp"
#include "platform/fs_sync.hpp"

namespace qvx::external {

namespace {

constexpr std::size_t kMaxNameBytes = 255;
constexpr std::string_view kNotRegularText = "não é um arquivo comum";
constexpr std::string_view kCancelledText = "cancelado";

TransferError os_failure(int code) {
    return TransferError{false, fs::os_error_text(code), code};
}

// A fresh number per temporary name, different across calls and processes.
std::uint32_t next_name_number() {
    static std::atomic<std::uint32_t> counter{0};
    const auto ticks =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    const std::uint32_t seed = static_cast<std::uint32_t>(ticks ^ (ticks >> 32)) ^
                               (static_cast<std::uint32_t>(::getpid()) << 16);
    return seed + 0x9E3779B9u * counter.fetch_add(1);
}

// True when every entry's temporary lies on the file system of the first one. A temporary is
// created new in its folder and never moved out of it, so it lies on its folder's file system:
// each folder is looked at once, however many files it holds.
bool same_file_system(const std::vector<PublishBatch::Entry>& entries) {
    struct stat first {};
    if (::fstat(entries.front().copy.fd(), &first) != 0)
        return false;
    std::vector<int> seen;
    for (const PublishBatch::Entry& entry : entries) {
        const int folder = entry.copy.place().folder->get();
        if (std::find(seen.begin(), seen.end(), folder) != seen.end())
            continue;
        struct stat st {};
        if (::fstat(folder, &st) != 0 || st.st_dev != first.st_dev)
            return false;
        seen.push_back(folder);
    }
    return true;
}

// Renames the temporary into place; see `publish_file`. `check_times`: whether the file's
// times must be looked at after the move. `way`: how the folder's file system took such a
// rename before. Answers whether the times were found exactly as set.
std::expected<bool, TransferError> rename_into_place(TemporaryCopy& copy, const FilePlace& target,
                                                     bool check_times, fs::NoReplaceWay& way) {
    if (auto r = fs::rename_no_replace_at(copy.place().folder->get(), copy.place().name,
                                          target.folder->get(), target.name, way);
        !r)
        return std::unexpected(os_failure(r.error().code));
    copy.release();
    return check_times && copy.restore_times(target);
}

}  // namespace

std::expected<FilePlace, int> place_of(const std::filesystem::path& path) {
    const std::string& full = path.native();
    const std::size_t slash = full.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".")
                               : slash == 0               ? std::string("/")
                                                          : full.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(errno);
    return FilePlace{std::make_shared<const fs::OwnedFd>(fd),
                     slash == std::string::npos ? full : full.substr(slash + 1), path};
}

FilePlace place_in(FolderHandle folder, const std::filesystem::path& folder_path,
                   std::string name) {
    std::string path = folder_path.native();
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += name;
    return FilePlace{std::move(folder), std::move(name), std::move(path)};
}

FileIdentity identity_of(const struct stat& st) {
    return FileIdentity{
        static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
        static_cast<std::uint64_t>(st.st_size),
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

TemporaryCopy::TemporaryCopy(TemporaryCopy&& other) noexcept
    : place_(std::move(other.place_)),
      bytes_(other.bytes_),
      times_(other.times_),
      source_(other.source_),
      source_seen_(other.source_seen_),
      written_(other.written_),
      fd_(other.fd_),
      hold_(other.hold_) {
    other.place_.name.clear();
    other.fd_ = -1;
    other.hold_ = -1;
}

TemporaryCopy::~TemporaryCopy() {
    // Closed before its removal: a FUSE driver keeps a file removed while open as a hidden entry
    // of the folder until it handles the release, which may come after the job has ended. A
    // clean-up that meanwhile finds it unlocked removes what this removes anyway.
    if (fd_ >= 0)
        ::close(fd_);
    if (hold_ >= 0)
        ::close(hold_);
    if (!place_.name.empty() && place_.folder)
        (void)fs::unlink_at(place_.folder->get(), place_.name);
}

void TemporaryCopy::release() {
    place_.name.clear();
    if (hold_ >= 0)
        ::close(hold_);
    hold_ = -1;
}

void TemporaryCopy::keep_locked() {
    if (fd_ >= 0 && hold_ < 0)
        hold_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
}

void TemporaryCopy::set_times(const struct timespec& accessed, const struct timespec& modified) {
    times_ = std::array<struct timespec, 2>{accessed, modified};
    (void)::futimens(fd_, times_->data());
}

bool TemporaryCopy::restore_times(const FilePlace& target) const {
    if (!times_)
        return false;
    struct stat st {};
    const int dir = target.folder->get();
    if (::fstatat(dir, target.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (st.st_mtim.tv_sec == (*times_)[1].tv_sec && st.st_mtim.tv_nsec == (*times_)[1].tv_nsec)
        return true;
    // Coarser clocks (FAT keeps even seconds) round; only a date far off is given again.
    if (std::llabs(static_cast<long long>(st.st_mtim.tv_sec - (*times_)[1].tv_sec)) <= 2)
        return false;
    (void)::utimensat(dir, target.name.c_str(), times_->data(), AT_SYMLINK_NOFOLLOW);
    return false;
}

void TemporaryCopy::adopt(int fd) {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
    // A fresh file is never locked by anyone else; where locks are not supported the file
    // is merely not protected from a clean-up in another process.
    (void)fs::try_lock_exclusive(fd_);
    struct stat st {};
    if (::fstat(fd_, &st) == 0)
        written_ = identity_of(st);
}

void TemporaryCopy::start_writeback() const {
    if (fd_ >= 0 && bytes_ >= kEarlyWritebackBytes)
        fs::start_writeback(fd_);
}

std::expected<void, TransferError> TemporaryCopy::make_durable() {
    if (fd_ < 0)
        return {};
    if (auto flushed = fs::flush_data(fd_); !flushed)
        return std::unexpected(os_failure(flushed.error().code));
    keep_locked();
    const int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0)
        return std::unexpected(os_failure(errno));
    return {};
}

std::expected<void, TransferError> TemporaryCopy::close_durable() {
    if (fd_ < 0)
        return {};
    keep_locked();
    const int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0)
        return std::unexpected(os_failure(errno));
    return {};
}

namespace {

constexpr std::size_t kTemporarySuffixBytes =
    std::string_view(".quonderavelix-00000000.part").size();

// A long name would make the temporary's name too long for the file system: the suffix alone.
bool temporary_name_keeps(std::size_t name_bytes) {
    return 1 + name_bytes + kTemporarySuffixBytes <= kMaxNameBytes;
}

}  // namespace

std::string temporary_copy_name(std::string_view name, std::uint32_t number) {
    const std::string suffix = fmt::format(".quonderavelix-{:08x}.part", number);
    if (!temporary_name_keeps(name.size()))
        return suffix;
    return fmt::format(".{}{}", name, suffix);
}

std::size_t temporary_copy_name_bytes(std::size_t name_bytes) {
    return temporary_name_keeps(name_bytes) ? 1 + name_bytes + kTemporarySuffixBytes
                                            : kTemporarySuffixBytes;
}

std::expected<TemporaryCopy, int> create_temporary_copy(
    const FilePlace& target, const std::function<std::uint32_t()>& number) {
    const std::string& full = target.path.native();
    const std::size_t slash = full.rfind('/');
    const std::string_view folder(full.data(), slash == std::string::npos ? 0 : slash + 1);
    int error = EEXIST;
    for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
        std::string temp = temporary_copy_name(target.name, number ? number() : next_name_number());
        // Created new: whatever already holds the name (a link, a pipe, a crash's leftover)
        // is never opened, followed or truncated.
        const int fd = ::openat(target.folder->get(), temp.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            std::string path(folder);
            path += temp;
            TemporaryCopy copy(FilePlace{target.folder, std::move(temp), std::move(path)}, 0);
            copy.adopt(fd);
            return copy;
        }
        error = errno;
        if (error != EEXIST)
            break;
    }
    return std::unexpected(error);
}

std::expected<TemporaryCopy, int> create_temporary_copy(
    const std::filesystem::path& target, const std::function<std::uint32_t()>& number) {
    auto place = place_of(target);
    if (!place)
        return std::unexpected(place.error());
    return create_temporary_copy(*place, number);
}

std::expected<TemporaryCopy, TransferError> copy_to_temporary(
    const std::filesystem::path& source, const std::filesystem::path& target,
    fs::ChunkCopier& copier, const shell::CancelFlag& cancel,
    const std::function<void(std::uint64_t)>& after_chunk,
    const std::function<std::uint32_t()>& number) {
    auto place = place_of(target);
    if (!place)
        return std::unexpected(os_failure(place.error()));
    return copy_to_temporary(source, *place, copier, cancel, after_chunk, number);
}

namespace {

std::expected<TemporaryCopy, TransferError> copy_open_source(
    fs::OwnedFd in, const FilePlace& target, fs::ChunkCopier& copier,
    const shell::CancelFlag& cancel, const std::function<void(std::uint64_t)>& after_chunk,
    const std::function<std::uint32_t()>& number) {
    if (in.get() < 0)
        return std::unexpected(os_failure(errno));
    struct stat st {};
    if (::fstat(in.get(), &st) != 0)
        return std::unexpected(os_failure(errno));
    if (!S_ISREG(st.st_mode))
        return std::unexpected(TransferError{false, std::string(kNotRegularText)});
    // Back to blocking reads (the only status flag set above that F_SETFL changes).
    (void)::fcntl(in.get(), F_SETFL, 0);
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size >= kEarlyWritebackBytes) {
        (void)::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
        // A large copy does not spend its time on a name already taken; a small one learns
        // that when it is renamed into place, which refuses to replace anything, at less cost
        // than asking for every file.
        if (fs::exists_at(target.folder->get(), target.name))
            return std::unexpected(os_failure(EEXIST));
    }

    auto created = create_temporary_copy(target, number);
    if (!created) {
        TransferError error =
            os_failure(download::destination_write_error(created.error(), target.folder->get()));
        error.not_created = true;
        return std::unexpected(std::move(error));
    }
    TemporaryCopy copy = std::move(*created);  // deleted on every failure below

    std::uint64_t copied = 0;
    for (;;) {
        if (cancel && cancel->load())
            return std::unexpected(TransferError{true, std::string(kCancelledText)});
        const auto n = copier.copy(in.get(), copy.fd(), size > copied ? size - copied : 0);
        // A full card's driver may refuse with another word than ENOSPC: asked while the
        // partial copy still holds its space.
        if (!n)
            return std::unexpected(
                os_failure(download::destination_write_error(n.error().code, copy.fd())));
        if (*n == 0)
            break;
        copied += *n;
        if (after_chunk)
            after_chunk(copied);
        // All the source said it held: no call is spent to hear the end (a length that
        // changed meanwhile shows below).
        if (copied == size && size > 0)
            break;
    }

    // The source changed while it was read: the copy is dropped before it gets a name.
    struct stat after {};
    if (::fstat(in.get(), &after) != 0)
        return std::unexpected(os_failure(errno));  // its disk went (a card pulled)
    if (static_cast<std::uint64_t>(after.st_size) != copied)
        return std::unexpected(TransferError{false, {}, 0, true});
    copy.set_times(st.st_atim, st.st_mtim);
    copy.set_bytes(copied);
    copy.set_source(identity_of(after));
    copy.set_source_seen(after);
    // No early write-back: started here it costs the copying thread the submission of every
    // page, and even started elsewhere, writing each file out the moment it is complete made
    // a copy of large files slower than leaving the writing to the kernel's flusher and to the
    // batch's flush (which the next batch's copying overlaps).
    return copy;
}

// Non-blocking opens so that a pipe put in a file's place cannot hang the job.
constexpr int kSourceOpen = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

}  // namespace

std::expected<TemporaryCopy, TransferError> copy_to_temporary(
    const FilePlace& source, const FilePlace& target, fs::ChunkCopier& copier,
    const shell::CancelFlag& cancel, const std::function<void(std::uint64_t)>& after_chunk,
    const std::function<std::uint32_t()>& number) {
    return copy_open_source(
        fs::OwnedFd(::openat(source.folder->get(), source.name.c_str(), kSourceOpen)), target,
        copier, cancel, after_chunk, number);
}

std::expected<TemporaryCopy, TransferError> copy_to_temporary(
    const std::filesystem::path& source, const FilePlace& target, fs::ChunkCopier& copier,
    const shell::CancelFlag& cancel, const std::function<void(std::uint64_t)>& after_chunk,
    const std::function<std::uint32_t()>& number) {
    return copy_open_source(fs::OwnedFd(::open(source.c_str(), kSourceOpen)), target, copier,
                            cancel, after_chunk, number);
}

std::expected<void, TransferError> publish_file(TemporaryCopy& copy, const FilePlace& target) {
    fs::NoReplaceWay way = fs::NoReplaceWay::untried;
    auto r = rename_into_place(copy, target, true, way);
    if (!r)
        return std::unexpected(r.error());
    return {};
}

PublishBatch::PublishBatch(BatchLimits limits) : limits_(limits) {
    limits_.files = std::min(limits_.files, std::max(kMinBatchFiles, fs::open_file_limit() / 4));
}

void PublishBatch::add(std::size_t index, TemporaryCopy copy, FilePlace target,
                       std::chrono::steady_clock::time_point now) {
    if (entries_.empty()) {
        first_ = now;
        bytes_ = 0;
    }
    bytes_ += copy.bytes();
    entries_.push_back(Entry{index, std::move(copy), std::move(target)});
}

bool PublishBatch::due(std::chrono::steady_clock::time_point now) const {
    if (entries_.empty())
        return false;
    return entries_.size() >= limits_.files || bytes_ >= limits_.bytes ||
           now - first_ >= limits_.age || now < first_;
}

std::vector<PublishBatch::Outcome> PublishBatch::publish(
    const std::function<void(const Outcome&)>& after_rename,
    const std::function<void()>& before_rename) {
    std::vector<Outcome> outcomes;
    outcomes.reserve(entries_.size());
    if (entries_.empty())
        return outcomes;
    // Data first, for the whole batch: no name may show a file whose bytes could be lost.
    // Every temporary of a batch lies in the destination's file system, which the flush of
    // the first one's covers (its descriptor was opened before any of them was written);
    // copies spread over other file systems (a folder mounted inside the destination) are
    // flushed one by one.
    // A batch of one, or of a few large files, flushes its own files and folders: flushing the
    // whole file system would also wait for other programs' writes, and for the file being
    // copied meanwhile, which the copy then waits on; a journal commit per file costs little
    // beside tens of megabytes.
    const bool one_file_system = entries_.size() > 1 &&
                                 bytes_ / entries_.size() < kFlushEachFileBytes &&
                                 same_file_system(entries_);
    const bool all_flushed =
        one_file_system && fs::flush_file_system(entries_.front().copy.fd()).has_value();
    // Kept open to flush the names the same way once they are all in place.
    fs::OwnedFd anchor(one_file_system ? ::dup(entries_.front().copy.fd()) : -1);
    // Flushed one by one, every file's writing is started first, so that the disk is not left
    // idle while each flush waits for its file's last pages and its own cache flush.
    if (!all_flushed)
        for (const Entry& entry : entries_)
            entry.copy.start_writeback();
    for (Entry& entry : entries_) {
        Outcome out;
        out.index = entry.index;
        out.place = std::move(entry.target);  // the entry is done with it
        out.target = out.place.path;
        out.bytes = entry.copy.bytes();
        out.source = entry.copy.source();
        out.source_seen = entry.copy.source_seen();
        out.written = entry.copy.written();
        out.published = all_flushed ? entry.copy.close_durable() : entry.copy.make_durable();
        outcomes.push_back(std::move(out));
    }
    // Then the names.
    struct Folder {
        FolderHandle handle;
        bool durable = false;
    };
    std::map<int, Folder> folders;  // by descriptor
    // Folders where a renamed file of this batch kept the times it was given: whether a
    // rename keeps them is the file system's way (the FUSE FAT driver dates a renamed entry
    // afresh, every time), so the later files there are not looked at again.
    std::vector<int> keep_times;
    // How each folder's file system takes a rename that must not replace (a card's refuses the
    // flag and hard links: asked once, not for every file).
    std::map<int, fs::NoReplaceWay> ways;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        Outcome& out = outcomes[i];
        if (!out.published)
            continue;
        // Stopped: no further name is given; the temporaries left go with the batch.
        if (stop_ && stop_->load()) {
            out.published = std::unexpected(TransferError{true, std::string(kCancelledText)});
            continue;
        }
        if (before_rename)
            before_rename();
        const int folder = out.place.folder->get();
        const bool known =
            std::find(keep_times.begin(), keep_times.end(), folder) != keep_times.end();
        auto renamed = rename_into_place(entries_[i].copy, out.place, !known, ways[folder]);
        if (!renamed) {
            out.published = std::unexpected(renamed.error());
            continue;
        }
        if (*renamed)
            keep_times.push_back(folder);
        folders.emplace(folder, Folder{out.place.folder});
        if (after_rename)
            after_rename(out);
    }
    // Then the folders, so the names survive a power cut before any source may go: all at
    // once where the batch lies on one file system, else each folder once.
    const bool names_flushed =
        anchor.get() >= 0 && !folders.empty() && fs::flush_file_system(anchor.get()).has_value();
    for (auto& [fd, folder] : folders)
        folder.durable = names_flushed || fs::sync_folder_fd(fd);
    for (Outcome& out : outcomes)
        if (out.published)
            out.folder_durable = folders.at(out.place.folder->get()).durable;
    entries_.clear();  // unpublished temporaries are deleted here
    bytes_ = 0;
    return outcomes;
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    struct stat sa {};
    struct stat sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool sync_folder(const std::filesystem::path& folder) {
    const auto r = fs::sync_path(folder.empty() ? std::filesystem::path(".") : folder);
    return r || r.error().code == EINVAL || r.error().code == ENOTSUP;
}

bool same_content(int a, int b) {
    struct stat sa {};
    struct stat sb {};
    if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0 || !S_ISREG(sa.st_mode) ||
        !S_ISREG(sb.st_mode) || sa.st_size != sb.st_size)
        return false;
    // From the start, whatever was read through these descriptors before.
    if (::lseek(a, 0, SEEK_SET) != 0 || ::lseek(b, 0, SEEK_SET) != 0)
        return false;
    (void)::posix_fadvise(a, 0, 0, POSIX_FADV_SEQUENTIAL);
    (void)::posix_fadvise(b, 0, 0, POSIX_FADV_SEQUENTIAL);
    // On the stack: buffers made afresh for each of thousands of files (zero-filled, new pages
    // from the system each time) cost more than reading the files from the cache.
    constexpr std::size_t kChunk = 64 * 1024;
    std::array<char, kChunk> left;
    std::array<char, kChunk> right;
    auto remaining = static_cast<std::uint64_t>(sa.st_size);
    while (remaining > 0) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, remaining));
        const auto ra = fs::read_up_to(a, left.data(), want);
        const auto rb = fs::read_up_to(b, right.data(), want);
        if (ra != static_cast<std::ptrdiff_t>(want) || rb != static_cast<std::ptrdiff_t>(want) ||
            std::memcmp(left.data(), right.data(), want) != 0)
            return false;
        remaining -= want;
    }
    return true;
}

namespace {

std::int64_t ns_of(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

bool same_bytes(const std::filesystem::path& source, const FilePlace& place, ComparedFiles* seen) {
    struct timespec began {};
    if (seen)
        (void)::clock_gettime(CLOCK_REALTIME, &began);
    fs::OwnedFd a(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    fs::OwnedFd b(::openat(place.folder->get(), place.name.c_str(),
                           O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (a.get() < 0 || b.get() < 0 || !same_content(a.get(), b.get()))
        return false;
    // Examined after the reading: a change made while it ran shows in the change times.
    struct stat sa {};
    struct stat sb {};
    if (seen && ::fstat(a.get(), &sa) == 0 && ::fstat(b.get(), &sb) == 0)
        *seen = ComparedFiles{identity_of(sa), ns_of(sa.st_ctim), identity_of(sb),
                              ns_of(sb.st_ctim), ns_of(began)};
    return true;
}

bool unchanged_since_compared(const ComparedFiles& compared, const struct stat& source,
                              const struct stat& copy) {
    // Well beyond any clock's coarse step: a change made after the comparison began shows as
    // a later change time.
    constexpr std::int64_t kMarginNs = 1'000'000'000;
    return compared.compared_ns != 0 &&
           compared.source_changed_ns < compared.compared_ns - kMarginNs &&
           compared.copy_changed_ns < compared.compared_ns - kMarginNs &&
           identity_of(source) == compared.source &&
           ns_of(source.st_ctim) == compared.source_changed_ns &&
           identity_of(copy) == compared.copy && ns_of(copy.st_ctim) == compared.copy_changed_ns;
}

}  // namespace qvx::external
