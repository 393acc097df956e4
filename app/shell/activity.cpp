/*
 * Turns events into timestamped single lines of a log file and builds the Portuguese texts for the
 * start and end of an operation. Both info and error send the escaped text to the diagnostic
 * logger, then hand the raw text to append, which escapes it itself and does the file work under
 * the lock. The text builders keep no state and escape nothing, so a line break in an argument
 * stays until the result is logged.
 */
#include "app/shell/activity.hpp"

#include <fmt/format.h>
#include <cerrno>
#include <ctime>

#include "app/shell/diagnostic_log.hpp"
#include "platform/fs_own.hpp"

namespace qvx::shell {

namespace {

constexpr std::string_view kSeparator = " \u00B7 ";

std::string local_time_text(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    if (::localtime_r(&t, &local) == nullptr)
        return "0000-00-00 00:00:00";
    char buffer[32];
    const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(buffer, n);
}

}  // namespace

std::string single_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Where plain char is signed, bytes of UTF-8 letters are negative: 0xC3, the first byte of
        // "ã", would be -61 and pass the test for < 0x20. The cast keeps such letters unescaped.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if ((c < 0x20 && c != '\t') || c == 0x7f)
            out += fmt::format("\\x{:02x}", c);
        else
            out += ch;
    }
    return out;
}

ActivityLog::ActivityLog(fs::Path path, Clock clock)
    : path_(std::move(path)), clock_(std::move(clock)) {}

void ActivityLog::append(std::string_view level, std::string_view text) {
    // Held from the size check to the write: two threads that both saw an oversized file could
    // otherwise rotate twice, the second moving the newly begun file over the generation just
    // saved.
    std::lock_guard lock(lock_);
    const fs::Path folder = path_.parent_path();
    if (!folder.empty())
        (void)fs::create_dirs(folder);
    // Only a regular file is rotated or written: a link, FIFO or folder at the name costs the
    // line and is left alone.
    if (const auto st = fs::stat(path_, /*follow=*/false);
        st && st->type == fs::FileType::regular && st->size > kRotateAbove) {
        // Both results are dropped: with no older file the unlink has nothing to do, and after a
        // failed rename the line still goes to the oversized file.
        const fs::Path old = folder / "activity.old.log";
        (void)fs::unlink_file(old);
        (void)fs::rename_replace(path_, old);
    }
    const std::string line =
        fmt::format("{} [{}] {}\n", local_time_text(clock_()), level, single_line(text));
    (void)fs::append_own_file(path_, line, /*create=*/true);  // the activity line is best effort
}

void ActivityLog::info(std::string_view text) {
    // The text is an argument, not the format string, so braces in a file name are printed as they
    // are.
    diagnostic_logger(kActivityTarget)->info("{}", single_line(text));
    append("INFO", text);
}

void ActivityLog::error(std::string_view text) {
    diagnostic_logger(kActivityTarget)->warn("{}", single_line(text));
    append("ERRO", text);
}

std::string_view activity_operation_text(ActivityOperation operation) {
    switch (operation) {
        case ActivityOperation::folder_rename:
            return "renomear arquivos de uma pasta do computador";
        case ActivityOperation::device_download:
            return "baixar do aparelho";
        case ActivityOperation::drive_copy:
            return "copiar de drive externo";
    }
    // Reached only by a value outside the enumerators; having no default lets compilers warn about
    // an enumerator without a text.
    return {};
}

std::string activity_start_text(ActivityOperation operation, std::string_view origin,
                                std::string_view destination,
                                const std::vector<ActivityDetail>& details) {
    std::string out =
        fmt::format("início: {}{}origem: {}{}destino: {}", activity_operation_text(operation),
                    kSeparator, origin, kSeparator, destination);
    for (const auto& d : details)
        out += fmt::format("{}{}: {}", kSeparator, d.label, d.value);
    return out;
}

std::string activity_end_text(ActivityOperation operation, std::string_view summary) {
    return fmt::format("fim: {}{}{}", activity_operation_text(operation), kSeparator, summary);
}

std::string_view yes_no_text(bool value) {
    return value ? "sim" : "não";
}

}  // namespace qvx::shell
