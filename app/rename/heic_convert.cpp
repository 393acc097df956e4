#include "app/rename/heic_convert.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <optional>
#include <utility>

#include "app/download/destination_problem.hpp"
#include "app/rename/heic_exif.hpp"
#include "platform/capacity.hpp"
#include "platform/fd_io.hpp"
#include "platform/fs.hpp"
#include "platform/fs_own.hpp"
#include "platform/imaging/heic_probe.hpp"
#include "platform/imaging/heif_decode.hpp"
#include "platform/imaging/jpeg_encode.hpp"
#include "qvx-core/source_note.hpp"

namespace qvx {

namespace {

using Failure = std::unexpected<ConversionFailure>;

Failure os_failure(int code) {
    return Failure(ConversionFailure(fs::os_error_text(code), code));
}

// The process-wide count of temporary names tried, shared by every conversion.
std::atomic<std::uint64_t>& process_name_counter() {
    static std::atomic<std::uint64_t> counter{0};
    return counter;
}

// A reserved temporary file: closed and deleted when dropped, unless it was put in place.
class TemporaryFile {
  public:
    TemporaryFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
    TemporaryFile(TemporaryFile&& o) noexcept
        : path_(std::move(o.path_)), fd_(std::exchange(o.fd_, -1)), keep_(o.keep_) {
        o.keep_ = true;
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    TemporaryFile& operator=(TemporaryFile&&) = delete;
    ~TemporaryFile() {
        close();
        if (!keep_)
            (void)fs::unlink_file(path_);
    }

    const std::filesystem::path& path() const { return path_; }
    int fd() const { return fd_; }
    int close() {
        if (fd_ < 0)
            return 0;
        const int rc = ::close(std::exchange(fd_, -1));
        return rc == 0 ? 0 : errno;
    }
    void keep() { keep_ = true; }

  private:
    std::filesystem::path path_;
    int fd_ = -1;
    bool keep_ = false;
};

// Creates a new empty file under the next free temporary name in `folder`.
std::expected<TemporaryFile, ConversionFailure> reserve_temporary(
    const std::filesystem::path& folder, std::atomic<std::uint64_t>& counter) {
    int last_error = EEXIST;
    for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
        const std::filesystem::path p = folder / temporary_jpeg_name(counter.fetch_add(1));
        const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
            return TemporaryFile(p, fd);
        last_error = errno;
        if (last_error != EEXIST)
            break;
    }
    return os_failure(last_error);
}

// The errno of a failed write into the temporary `fd` this conversion has just created. Its
// permissions were granted when it was made, so a permission refusal now is a driver's way of
// saying the disk is full (the FUSE FAT driver's, on a full card), even when another writer has
// freed some room by the time the disk is asked.
int write_refusal(int code, int fd) {
    const int told = download::destination_write_error(code, fd);
    return told == EPERM || told == EACCES ? ENOSPC : told;
}

// True when a decode failed because this computer lacks the codec (libheif's "unsupported
// feature: unsupported codec", or a plugin that did not load), not because the file is bad.
bool lacks_decoder(const imaging::ImagingError& error) {
    constexpr std::uint32_t kUnsupportedFeature = 4, kUnsupportedCodec = 3000, kPluginLoading = 11;
    const std::uint32_t code = error.code >> 16, sub = error.code & 0xFFFF;
    return (code == kUnsupportedFeature && sub == kUnsupportedCodec) || code == kPluginLoading;
}

// The JPEG with the source's EXIF block spliced in, its Orientation made to match the upright
// pixels the decoder gives. Without a usable block the JPEG stays as encoded.
std::vector<std::uint8_t> carry_exif(std::vector<std::uint8_t> jpeg,
                                     std::span<const std::uint8_t> heic,
                                     const imaging::RgbImage& decoded) {
    auto block = find_heic_exif(heic);
    if (!block)
        return jpeg;
    // libheif has applied the file's own rotation and mirror: the picture is upright, and a
    // viewer must not turn it again.
    const std::optional<std::uint16_t> orientation =
        primary_image_transformed(heic)
            ? std::optional<std::uint16_t>(1)
            : orientation_after_decode(*block, decoded.width, decoded.height);
    if (orientation)
        write_exif_orientation(*block, *orientation);
    if (auto spliced = insert_exif_segment(jpeg, *block))
        return std::move(*spliced);
    return jpeg;
}

std::expected<void, ConversionFailure> convert(const std::filesystem::path& source,
                                               const std::filesystem::path& target,
                                               const ConversionTools& tools) {
    if (fs::exists_no_follow(target))
        return Failure(std::string(kTargetExistsText));
    const auto st = fs::stat(source, /*follow=*/true);
    if (!st)
        return Failure(ConversionFailure(st.error().message(), st.error().code));
    const fs::FileTimes times = st->times;

    // A FIFO or device in the user's folder is refused rather than waited on or read forever.
    const auto heic = fs::read_regular_file(source, kMaxHeicSourceBytes);
    if (!heic)
        return os_failure(heic.error().code);

    const auto image = tools.decode(*heic);
    if (!image) {
        if (lacks_decoder(image.error()))
            return Failure(std::string(kDecodeFailedPrefix) + image.error().text());
        ConversionFailure damaged(std::string(kDamagedHeicPrefix) + image.error().text());
        damaged.damaged = true;
        return Failure(std::move(damaged));
    }

    const std::filesystem::path folder =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    auto temp = reserve_temporary(folder, *tools.name_counter);
    if (!temp)
        return Failure(temp.error());

    auto jpeg = tools.encode(*image);
    if (!jpeg)
        return Failure(std::string(kEncodeFailedPrefix) + jpeg.error().text());
    // The JPEG names its source, so that any later run knows this HEIC has its JPEG.
    const std::vector<std::uint8_t> bytes =
        with_source_note(carry_exif(std::move(*jpeg), *heic, *image),
                         SourceNote{source.filename().string(), heic->size()});

    if (const int err = fs::write_all(temp->fd(), bytes.data(), bytes.size()))
        return os_failure(write_refusal(err, temp->fd()));
    // Through the descriptor: the name could have been swapped for a link meanwhile.
    (void)fs::set_times(temp->fd(), times.accessed_ns, times.modified_ns);
    if (::fsync(temp->fd()) != 0)
        return os_failure(write_refusal(errno, temp->fd()));
    if (const int err = temp->close())
        return os_failure(err);
    if (tools.mark != nullptr)
        tools.mark->write_renamed_stamp(temp->path());
    if (const auto placed = fs::rename_no_replace(temp->path(), target); !placed)
        return Failure(ConversionFailure(placed.error().message(), placed.error().code));
    temp->keep();
    (void)fs::sync_path(folder);  // the JPEG is complete and in place; this only hardens it
    return {};
}

// The first bytes of the file at `p` (its header, where a HEIC tells its picture size) and the
// file's size; nothing when it cannot be read as a regular file.
struct Head {
    std::vector<std::uint8_t> bytes;
    std::uint64_t size = 0;
};
std::optional<Head> read_head(const std::filesystem::path& p, std::size_t most) {
    const auto fd = fs::open_regular_for_reading(p, /*follow_link=*/true);
    struct ::stat st {};
    if (!fd || ::fstat(fd->get(), &st) != 0)
        return std::nullopt;
    Head head{std::vector<std::uint8_t>(std::min<std::uint64_t>(most, st.st_size)),
              static_cast<std::uint64_t>(st.st_size)};
    const ::ssize_t got = fs::read_up_to(fd->get(), head.bytes.data(), head.bytes.size());
    head.bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return head;
}

}  // namespace

std::uint64_t conversion_memory_estimate(const std::filesystem::path& source) {
    // The meta box with the picture's size sits at the start of a phone's HEIC, a few KB long.
    constexpr std::size_t kHeadBytes = 256 * 1024;
    const auto head = read_head(source, kHeadBytes);
    const std::uint64_t size = head ? head->size : 0;
    std::optional<std::uint64_t> pixels;
    if (head)
        pixels = primary_image_pixels(head->bytes);
    // A photo compresses to about a byte per 3 pixels at most; a file larger than a 12 MP
    // photo's without a readable size is counted by its bytes.
    const std::uint64_t assumed = std::max(kUnknownHeicPixels, size * 3);
    return kConversionBytesPerPixel * pixels.value_or(assumed) + 2 * size;
}

ConversionLimits system_conversion_limits() {
    ConversionLimits limits{capacity::usable_cores(), {}};
    if (capacity::available_memory())
        limits.available_memory = [] { return capacity::available_memory().value_or(0); };
    return limits;
}

std::string temporary_jpeg_name(std::uint64_t n) {
    return ".~qvx-heic-" + std::to_string(::getpid()) + "-" + std::to_string(n) + ".jpg";
}

ConversionTools system_conversion_tools() {
    return ConversionTools{
        [](std::span<const std::uint8_t> bytes) {
            return imaging::decode_image_from_memory(bytes);
        },
        [](const imaging::RgbImage& image) { return imaging::encode_jpeg(image); },
        &process_name_counter(), nullptr};
}

std::expected<void, ConversionFailure> convert_heic_to_jpeg_coded(
    const std::filesystem::path& source, const std::filesystem::path& target,
    const ConversionTools& tools) {
    try {
        return convert(source, target, tools);
    } catch (const std::bad_alloc&) {
        return os_failure(ENOMEM);
    }
}

std::expected<void, std::string> convert_heic_to_jpeg(const std::filesystem::path& source,
                                                      const std::filesystem::path& target,
                                                      const ConversionTools& tools) {
    auto made = convert_heic_to_jpeg_coded(source, target, tools);
    if (!made)
        return std::unexpected(std::move(made.error().text));
    return {};
}

const ConversionTools& shared_conversion_tools() {
    static const ConversionTools tools = system_conversion_tools();
    return tools;
}

bool probe_heic_support() {
    // The one process-wide answer: computed by the first caller, kept until the process ends.
    static const bool supported = imaging::heic_decoder_works();
    return supported;
}

std::expected<void, std::string> HeicJpegConverter::convert(
    const std::filesystem::path& source, const std::filesystem::path& target) const {
    return convert_heic_to_jpeg(source, target);
}

std::expected<void, std::string> HeicJpegConverter::convert_marked(
    const std::filesystem::path& source, const std::filesystem::path& target,
    const RenameStamp& stamp) const {
    ConversionTools tools = system_conversion_tools();
    tools.mark = &stamp;
    return convert_heic_to_jpeg(source, target, tools);
}

ConversionLimits HeicJpegConverter::limits() const {
    return system_conversion_limits();
}

std::uint64_t HeicJpegConverter::memory_needed(const std::filesystem::path& source) const {
    return conversion_memory_estimate(source);
}

const HeicConverter* heic_converter_if_supported() {
    static const HeicJpegConverter converter;
    return probe_heic_support() ? &converter : nullptr;
}

}  // namespace qvx
