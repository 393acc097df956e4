#include "qvx-core/undo_log.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs_own.hpp"
#include "qvx-core/rename_log.hpp"

namespace qvx {

namespace {

// Whether the log ends a line, so that the next line starts one: an editor may have saved it
// without a line feed after its last line, which would take in the first line written.
bool ends_a_line(const std::filesystem::path& path) {
    const auto fd = fs::open_own_file(path, fs::OwnAccess::read);
    struct stat st {};
    if (!fd || ::fstat(fd->get(), &st) != 0 || st.st_size <= 0)
        return true;
    char last = 0;
    if (::pread(fd->get(), &last, 1, st.st_size - 1) != 1)
        return true;
    return last == '\n' || last == '\r';
}

}  // namespace

void UndoLog::write(const std::string& line, std::vector<Issue>& issues) {
    const auto failed = [&](int code) {
        issues.push_back(op_error(OpKind::log, "", fs::OsError{code}));
        fd_.reset();
    };
    if (!tried_) {
        tried_ = true;
        auto fd = fs::open_own_file(path_, fs::OwnAccess::write_append);
        bool created = false;
        if (!fd && fd.error().code == ENOENT) {
            fd = fs::open_own_file(path_, fs::OwnAccess::write_append, true);
            if (fd)
                if (const int e = fs::write_all(fd->get(), kUtf8Bom.data(), kUtf8Bom.size()))
                    return failed(e);
            created = fd.has_value();
        }
        if (!fd && fd.error().code == EMLINK) {
            // Another name holds the same file (a snapshot made with hard links): the log is
            // written anew under its own name, and the snapshot keeps its copy as it was.
            rewrite_ = true;
        } else if (!fd) {
            return failed(fd.error().code);
        } else {
            fd_ = std::move(*fd);
        }
        if (!created && !ends_a_line(path_))
            return write("\n" + line, issues);
    }
    if (rewrite_) {
        pending_ += line;
        return;
    }
    if (fd_.get() < 0)
        return;  // told already
    const int e = fs::write_all(fd_.get(), line.data(), line.size());
    if (e == EPERM || e == EOPNOTSUPP) {
        rewrite_ = true;
        pending_ += line;
    } else if (e != 0) {
        failed(e);
    }
}

void UndoLog::finish(std::vector<Issue>& issues) {
    if (!buffer_.empty()) {
        std::string text;
        text.swap(buffer_);
        write(text, issues);
    }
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

}  // namespace qvx
