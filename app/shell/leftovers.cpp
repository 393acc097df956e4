/*
 * Recognises by name the temporaries that copies and conversions leave, then removes them or adds
 * up their size. Removal and size share the filter `is_any_leftover_name`, so what is reported is
 * chosen by the same name rule as what is deleted. Names must match in full, because a match can
 * lead to a deletion.
 */
#include "app/shell/leftovers.hpp"

#include <set>

#include "app/shell/diagnostic_log.hpp"
#include "platform/fs_sync.hpp"
#include "qvx-core/unicode.hpp"

namespace qvx::shell {

namespace {

constexpr std::string_view kMarker = "quonderavelix-";
constexpr std::string_view kEnd = ".part";
constexpr std::size_t kHexDigits = 8;

bool is_lower_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

}  // namespace

bool is_our_hidden_name(std::string_view name, std::string_view end) {
    // "." [name "."] "quonderavelix-" 8 lower-case hex digits, then `end`
    const std::size_t tail = kMarker.size() + kHexDigits + end.size();
    // For `.part` the tail is 14 + 8 + 5 = 27 characters, so the shortest match has 28. The length
    // is checked first, as the subtraction below would wrap on a shorter name.
    if (name.size() < 1 + tail || name.front() != '.' || !name.ends_with(end))
        return false;
    const std::string_view suffix = name.substr(name.size() - tail);
    if (!suffix.starts_with(kMarker))
        return false;
    for (std::size_t i = kMarker.size(); i < kMarker.size() + kHexDigits; ++i)
        if (!is_lower_hex(suffix[i]))
            return false;
    const std::string_view head = name.substr(0, name.size() - tail);  // "." or "." name "."
    // A head of `.a.jpg.` passes; `..` has no name between its dots and fails.
    return head == "." || (head.size() >= 3 && head.back() == '.');
}

bool is_leftover_temporary_name(std::string_view name) {
    return is_our_hidden_name(name, kEnd);
}

bool is_conversion_temporary_name(std::string_view name) {
    // ".~qvx-heic-" <process id> "-" <number> ".jpg"
    constexpr std::string_view kStart = ".~qvx-heic-", kJpeg = ".jpg";
    if (!name.starts_with(kStart) || !name.ends_with(kJpeg))
        return false;
    // The prefix ends in `-`, which `.jpg` lacks, so the two cannot overlap and the length cannot
    // wrap. For `123-4` the dash is at 3; a second dash would fail the digit check.
    const std::string_view middle =
        name.substr(kStart.size(), name.size() - kStart.size() - kJpeg.size());
    const auto dash = middle.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == middle.size())
        return false;
    for (std::size_t i = 0; i < middle.size(); ++i)
        if (i != dash && (middle[i] < '0' || middle[i] > '9'))
            return false;
    return true;
}

namespace {

bool is_any_leftover_name(std::string_view name) {
    return is_leftover_temporary_name(name) || is_conversion_temporary_name(name);
}

}  // namespace

std::size_t remove_leftover_temporaries(const std::filesystem::path& folder) {
    const auto removed = fs::remove_unlocked_files(folder, &is_any_leftover_name);
    if (!removed)
        return 0;
    // The files are already gone here; a name may hold bytes that are not UTF-8, hence the lossy
    // form for the log.
    for (const std::string& name : *removed)
        diagnostic_logger(kActivityTarget)
            ->info("temporário deixado por uma interrupção removido: {}",
                   unicode::lossy_utf8((folder / name).string()));
    return removed->size();
}

std::uint64_t leftover_bytes(const std::vector<std::filesystem::path>& folders) {
    std::set<std::pair<std::string, std::uint64_t>> seen;
    std::uint64_t total = 0;
    for (const std::filesystem::path& folder : folders) {
        const auto found = fs::unlocked_files(folder, &is_any_leftover_name);
        if (!found)
            continue;
        // `seen` spans the folders: a 500-byte leftover met through two paths adds 500 once.
        for (const auto& entry : *found)
            if (seen.insert(entry).second)
                total += entry.second;
    }
    return total;
}

}  // namespace qvx::shell
