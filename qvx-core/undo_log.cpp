#include "qvx-core/undo_log.hpp"

#include <unistd.h>

#include <cerrno>

#include "platform/fs_own.hpp"
#include "qvx-core/rename_log.hpp"

namespace qvx {

void UndoLog::add(const std::string& line, std::vector<Issue>& issues) {
    buffer_ += line;
    if (buffer_.size() >= kFlushBytes)
        flush(issues);
}

void UndoLog::flush(std::vector<Issue>& issues) {
    if (buffer_.empty())
        return;
    std::string text;
    text.swap(buffer_);
    write(text, issues);
}

void UndoLog::write(const std::string& line, std::vector<Issue>& issues) {
    const auto failed = [&](int code) {
        issues.push_back(op_error(OpKind::log, "", fs::OsError{code}));
        fd_.reset();
    };
    if (!tried_) {
        tried_ = true;
        auto fd = fs::open_own_file(path_, fs::OwnAccess::write_append);
        if (!fd && fd.error().code == ENOENT) {
            fd = fs::open_own_file(path_, fs::OwnAccess::write_append, true);
            if (fd)
                if (const int e = fs::write_all(fd->get(), kUtf8Bom.data(), kUtf8Bom.size()))
                    return failed(e);
        }
        if (!fd)
            return failed(fd.error().code);
        fd_ = std::move(*fd);
    }
    if (fd_.get() < 0)
        return;  // told already
    if (rewrite_) {
        pending_ += line;
        return;
    }
    const int e = fs::write_all(fd_.get(), line.data(), line.size());
    if (e == EPERM || e == EOPNOTSUPP) {
        rewrite_ = true;
        pending_ += line;
    } else if (e != 0) {
        failed(e);
    }
}

bool UndoLog::start(const std::string& line, std::vector<Issue>& issues) {
    flush(issues);
    const std::size_t told = issues.size();
    write(line, issues);
    if (issues.size() != told || fd_.get() < 0)
        return false;
    if (rewrite_) {
        finish(issues);
        return issues.size() == told;
    }
    return ::fsync(fd_.get()) == 0;
}

void UndoLog::take_back(std::uint64_t length) {
    fd_.reset();
    pending_.clear();
    buffer_.clear();
    if (length == 0) {  // there was no log: the one made for the line goes
        (void)fs::unlink_file(path_);
        return;
    }
    if (auto fd = fs::open_own_file(path_, fs::OwnAccess::read_write)) {
        if (::ftruncate(fd->get(), static_cast<off_t>(length)) == 0)
            (void)::fsync(fd->get());
    }
}

void UndoLog::finish(std::vector<Issue>& issues) {
    flush(issues);
    if (pending_.empty())
        return;
    auto content = fs::read_own_file(path_, kMaxRenameLogBytes);
    if (!content) {
        issues.push_back(op_error(OpKind::log, "", content.error()));
        return;
    }
    *content += pending_;
    pending_.clear();
    if (auto written = write_log_atomic(path_, *content); !written)
        issues.push_back(op_error(OpKind::log, "", written.error()));
}

std::unordered_set<std::string> lines_written_since(const std::filesystem::path& log_path,
                                                    std::uint64_t offset) {
    std::unordered_set<std::string> lines;
    const auto content = fs::read_own_file(log_path, kMaxRenameLogBytes);
    if (!content || content->size() < offset)
        return lines;  // gone or replaced since: nothing to go by
    std::string_view text = std::string_view(*content).substr(offset);
    if (offset == 0 && text.starts_with(kUtf8Bom))
        text.remove_prefix(kUtf8Bom.size());
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"') {
            quoted = !quoted;
        } else if (text[i] == '\n' && !quoted) {
            lines.emplace(text.substr(start, i + 1 - start));
            start = i + 1;
        }
    }
    return lines;
}

}  // namespace qvx
