// HEIC-to-JPG conversion for the rename workflow and the download: one HEIC photo becomes a JPEG
// beside it, upright, with the photo's EXIF block and its access and modification times, and a
// once-per-process answer to "can this machine decode HEIC at all".
//
// A conversion runs on its caller's thread and shares nothing but the process-wide counter of
// temporary names, so conversions on several threads may run at once. The JPEG is written under
// a temporary name beside the target (".~qvx-heic-<pid>-<n>.jpg", reserved exclusively), made
// durable, and only then renamed to the target without replacing anything: the target name
// never holds a partial JPEG, and no temporary file outlives a failed conversion.
//
// Failure texts are Portuguese whatever the interface language; they reach the user unchanged.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/imaging/imaging_error.hpp"
#include "platform/imaging/rgb_image.hpp"
#include "qvx-core/op_error.hpp"  // kTargetExistsText, shared with the engine
#include "qvx-core/services.hpp"

namespace qvx {

inline constexpr std::string_view kDecodeFailedPrefix =
    "não foi possível ler o HEIC (instale os pacotes libheif1 e libde265-0): ";
// A HEIC the working decoder cannot read: its file is damaged, and nothing to install helps.
inline constexpr std::string_view kDamagedHeicPrefix =
    "o HEIC está danificado e não pode ser lido: ";
inline constexpr std::string_view kEncodeFailedPrefix = "falha ao gravar o JPG: ";

// A source larger than this is refused (EFBIG) instead of being read whole into memory.
inline constexpr std::uint64_t kMaxHeicSourceBytes = 256ull << 20;
// Temporary names tried before a conversion gives up.
inline constexpr int kTemporaryNameTries = 64;

// ".~qvx-heic-" + this process's id + "-" + n + ".jpg".
std::string temporary_jpeg_name(std::uint64_t n);

// A failed conversion: its text, and the system's error code when the system refused a step
// (0 for the decoder's and the encoder's own failures and a target that exists).
struct ConversionFailure {
    ConversionFailure(std::string message, int code = 0)  // NOLINT: a text alone is a failure
        : text(std::move(message)), os_error(code) {}
    ConversionFailure(const char* message) : text(message) {}  // NOLINT: likewise
    std::string text;
    int os_error = 0;
    bool damaged = false;  // the HEIC's picture cannot be read: the file is damaged
};

// What a conversion uses besides the file system; tests replace parts of it.
struct ConversionTools {
    std::function<std::expected<imaging::RgbImage, imaging::ImagingError>(
        std::span<const std::uint8_t>)>
        decode;
    std::function<std::expected<std::vector<std::uint8_t>, imaging::ImagingError>(
        const imaging::RgbImage&)>
        encode;
    // Counts every temporary name tried; the process-wide counter starts at 0.
    std::atomic<std::uint64_t>* name_counter = nullptr;
    // When set, marks the complete temporary before it takes its name, so the JPEG never
    // appears unmarked.
    const RenameStamp* mark = nullptr;
};

// libheif, libjpeg-turbo and the process-wide name counter.
ConversionTools system_conversion_tools();
// One set of those, made once, for conversions that need nothing else.
const ConversionTools& shared_conversion_tools();

// Bytes a conversion holds per pixel at its height: libheif's planes and its RGB picture, our
// copy of it, then the JPEG and its copy with the EXIF block (12 MP: about 100 MB).
inline constexpr std::uint64_t kConversionBytesPerPixel = 8;
// The pixels assumed when a HEIC's header does not tell its size (a 12 MP phone photo).
inline constexpr std::uint64_t kUnknownHeicPixels = 12'000'000;

// What converting the HEIC at `source` holds in memory at its height, from the picture size its
// header tells (only the first bytes of the file are read) and the file's size: the pixels times
// kConversionBytesPerPixel plus twice the file. A header that does not tell counts as
// kUnknownHeicPixels, or more for a file too large for those.
std::uint64_t conversion_memory_estimate(const std::filesystem::path& source);

// As many conversions at once as this process has cores, bounded by the memory the system can
// still give (when it tells it).
ConversionLimits system_conversion_limits();

// Converts the HEIC at `source` into a new JPEG at `target`. On success a complete JPEG exists
// at `target` and `source` is untouched; on failure nothing is left at `target` (what another
// program put there meanwhile is never replaced) and no temporary file remains. Failures:
//   something exists at `target` (links not followed): "o destino já existe";
//   the source cannot be read, is not a regular file (links followed), or is larger than
//   kMaxHeicSourceBytes: the system's text;
//   the HEIC cannot be decoded for lack of a decoder: kDecodeFailedPrefix + the decoder's text;
//   for any other reason (a damaged file): kDamagedHeicPrefix + its text, `damaged` set;
//   the JPEG cannot be encoded: kEncodeFailedPrefix + the encoder's error text;
//   no temporary name free, or the JPEG cannot be written or put in place: the system's text.
std::expected<void, std::string> convert_heic_to_jpeg(
    const std::filesystem::path& source, const std::filesystem::path& target,
    const ConversionTools& tools = shared_conversion_tools());
// The same, with the system's error code of a failure the system gave.
std::expected<void, ConversionFailure> convert_heic_to_jpeg_coded(
    const std::filesystem::path& source, const std::filesystem::path& target,
    const ConversionTools& tools = shared_conversion_tools());

// True when HEIC decoding works on this machine. The first call in the process decodes a tiny
// built-in HEIC on the calling thread (concurrent first callers wait for it); every later call
// answers the kept result. Never fails.
bool probe_heic_support();

// The `HeicConverter` service over convert_heic_to_jpeg with the system's tools.
class HeicJpegConverter final : public HeicConverter {
  public:
    std::expected<void, std::string> convert(const std::filesystem::path& source,
                                             const std::filesystem::path& target) const override;
    std::expected<void, std::string> convert_marked(const std::filesystem::path& source,
                                                    const std::filesystem::path& target,
                                                    const RenameStamp& stamp) const override;
    ConversionLimits limits() const override;
    std::uint64_t memory_needed(const std::filesystem::path& source) const override;
};

// The one shared converter when probe_heic_support() is true; null when HEIC cannot be decoded,
// in which case callers pass no converter at all.
const HeicConverter* heic_converter_if_supported();

}  // namespace qvx
