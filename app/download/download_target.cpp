/*
 * Builds target paths, makes the suffixes of temporary names and writes bytes to a descriptor. A
 * device name is first made safe and then goes through the same check as a planned name, which
 * accepts or refuses but never alters. The path checks work on text alone, while
 * `inside_destination` asks the file system and follows links.
 */
#include "app/download/download_target.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "app/external/target_limits.hpp"
#include "qvx-core/names.hpp"
#include "qvx-core/sanitize.hpp"

namespace qvx::download {

std::expected<std::filesystem::path, TargetError> download_target_path(
    const std::string& destination, std::string_view name) {
    const auto safe = sanitize_file_name(name);
    if (!safe)
        return std::unexpected(TargetError::unusable_name);
    // The cleaned name has to pass the stricter test unchanged: "a:b.jpg" becomes "a_b.jpg" here
    // and is then accepted as it stands.
    return planned_target_path(destination, *safe);
}

std::expected<std::filesystem::path, TargetError> planned_target_path(
    const std::string& destination, std::string_view name) {
    const auto safe = sanitize_file_name(name, kLongestNameBytes);
    // Cleaning serves as a test: a name it would change, such as "a:b.jpg", is refused instead of
    // being written under another name.
    if (!safe || *safe != name)
        return std::unexpected(TargetError::unusable_name);
    const std::filesystem::path component(*safe);
    // One plain name: no root, no separator, not "." or "..".
    if (safe->empty() || *safe == "." || *safe == ".." ||
        safe->find_first_of(std::string_view("/\0", 2)) != std::string::npos ||
        component.has_root_path() || component.filename() != component)
        return std::unexpected(TargetError::outside_destination);
    const std::filesystem::path base(destination);
    const std::filesystem::path target = base / component;
    if (target.lexically_relative(base) != component)
        return std::unexpected(TargetError::outside_destination);
    if (external::limit_problem(fs::FileSystemLimits{}, base, component, std::nullopt))
        return std::unexpected(TargetError::path_too_long);
    return target;
}

bool inside_destination(const std::filesystem::path& destination,
                        const std::filesystem::path& folder) {
    std::error_code ec;
    // `canonical` fails on a path that does not exist, so both folders must already be there.
    const auto base = std::filesystem::canonical(destination, ec);
    if (ec)
        return false;
    const auto inner = std::filesystem::canonical(folder, ec);
    if (ec)
        return false;
    return lies_within(base, inner);
}

std::uint32_t temporary_suffix(std::uint64_t t, std::uint64_t p, std::uint64_t c) {
    // The process id sits in the upper half, which the final fold brings down: t = 0, p = 1, c = 0
    // gives x = 0x100000000 and the suffix 1. Cutting to 32 bits without the fold would lose the
    // process id.
    const std::uint64_t x = (t ^ (p << 32)) + c * 0x9e3779b97f4a7c15ULL;
    return static_cast<std::uint32_t>(x ^ (x >> 32));
}

std::uint32_t next_temporary_suffix() {
    static std::atomic<std::uint64_t> attempts{0};
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    // A clock set before the epoch counts as zero; the counter still varies the suffix.
    const std::uint64_t t = ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
    // Asked of the system once: a download names thousands of temporaries, and the process
    // never forks to go on working as another one.
    static const auto pid = static_cast<std::uint64_t>(::getpid());
    return temporary_suffix(t, pid, attempts.fetch_add(1));
}

std::error_code CountingWriter::write_all(std::span<const std::uint8_t> bytes) {
    const std::uint8_t* data = bytes.data();
    std::size_t size = bytes.size();
    while (size > 0) {
        // `write` may take only part: if 4 of 10 bytes go, the next round offers the remaining 6.
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0) {
            // Interrupted by a signal before anything was written, so the same bytes are offered
            // again.
            if (errno == EINTR)
                continue;
            // Bytes taken before the error stay counted in `written_`.
            return std::error_code(errno, std::system_category());
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        written_ += static_cast<std::uint64_t>(n);
    }
    return {};
}

}  // namespace qvx::download
