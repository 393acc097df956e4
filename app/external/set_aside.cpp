#include "app/external/set_aside.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/external/drive_aside.hpp"
#include "app/external/external_session.hpp"
#include "app/shell/activity.hpp"
#include "app/shell/diagnostic_log.hpp"
#include "app/shell/language.hpp"
#include "app/shell/leftovers.hpp"
#include "platform/fd_io.hpp"
#include "platform/fs.hpp"
#include "platform/fs_at.hpp"
#include "platform/fs_sync.hpp"
#include "qvx-core/duplicates.hpp"
#include "qvx-core/external.hpp"
#include "qvx-core/names.hpp"
#include "qvx-core/plan.hpp"
#include "qvx-core/unicode.hpp"

namespace qvx::external {

namespace {

constexpr std::string_view kAsideMarker = "quonderavelix-";
constexpr std::string_view kAsideEnd = ".held";
constexpr std::string_view kNameNoteEnd = ".name";
constexpr std::size_t kAsideHexDigits = 8;
constexpr std::size_t kMaxNameBytes = 255;
constexpr std::size_t kMaxNoteBytes = 64 * 1024 * 1024;
constexpr std::string_view kNoteEnd = ".json";
// The photo's own modification time, kept in its hidden name: "qvxm" and 16 hex digits (the
// nanoseconds since the epoch as an unsigned 64-bit number), then ".".
constexpr std::string_view kTimeMark = "qvxm";
constexpr std::size_t kTimeHexDigits = 16;
constexpr std::size_t kTimeBytes = kTimeMark.size() + kTimeHexDigits + 1;
// The hidden name given now: ".qvh" and 9 digits of base 32 ("0"-"9", "a"-"v"), 13 characters,
// which a FAT folder holds in a single long-name entry (an older name took several per photo, a
// write each on a card). It keeps nothing of the photo: its name and times are in the note
// written before it is given.
constexpr std::string_view kShortMark = ".qvh";
constexpr std::size_t kShortDigits = 9;
constexpr std::size_t kShortBytes = kShortMark.size() + kShortDigits;
// A photo given back without its note comes back under kUnnotedSetAsideStem, its token and the
// extension its first bytes show.
constexpr std::string_view kUnnotedStem = kUnnotedSetAsideStem;

std::uint32_t random_number() {
    std::uint32_t number = 0;
    if (::getrandom(&number, sizeof number, 0) != static_cast<ssize_t>(sizeof number))
        number = static_cast<std::uint32_t>(::getpid()) * 2654435761u ^
                 static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&number));
    return number;
}

}  // namespace

std::string hex_of_bytes(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const unsigned char c : bytes)
        out += fmt::format("{:02x}", c);
    return out;
}

std::optional<std::string> bytes_of_hex(std::string_view hex) {
    if (hex.size() % 2 != 0)
        return std::nullopt;
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = digit(hex[i]);
        const int lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}

std::optional<SetAsideNote> note_fields_of(const nlohmann::json& photo) {
    if (!photo.is_object())
        return std::nullopt;
    try {
        SetAsideNote note;
        const auto held = bytes_of_hex(photo.at("held").get<std::string>());
        const auto name = bytes_of_hex(photo.at("name").get<std::string>());
        if (!held || !name || name->empty() || name->find('/') != std::string::npos ||
            name->find('\0') != std::string::npos || *name == "." || *name == "..")
            return std::nullopt;
        note.held = *held;
        note.name = *name;
        note.size = photo.at("size").get<std::uint64_t>();
        note.accessed_ns = photo.at("accessedNs").get<std::int64_t>();
        note.modified_ns = photo.at("modifiedNs").get<std::int64_t>();
        note.mode = photo.at("mode").get<mode_t>();
        note.uid = photo.at("uid").get<uid_t>();
        note.gid = photo.at("gid").get<gid_t>();
        return note;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

void put_note_fields(nlohmann::ordered_json& json, const SetAsideNote& note) {
    json["held"] = hex_of_bytes(note.held);
    json["name"] = hex_of_bytes(note.name);
    json["size"] = note.size;
    json["accessedNs"] = note.accessed_ns;
    json["modifiedNs"] = note.modified_ns;
    json["mode"] = note.mode;
    json["uid"] = note.uid;
    json["gid"] = note.gid;
}

namespace {

std::optional<SetAsideNote> parse_note(const nlohmann::json& json) {
    auto note = note_fields_of(json);
    if (!note || !is_set_aside_name(note->held))
        return std::nullopt;
    try {
        const auto folder = bytes_of_hex(json.at("folder").get<std::string>());
        if (!folder)
            return std::nullopt;
        note->folder = *folder;
        return note;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

nlohmann::ordered_json note_json(const SetAsideNote& note) {
    nlohmann::ordered_json json;
    // The path for a person reading the file; the hexadecimal fields are what is read back.
    json["path"] = unicode::lossy_utf8((std::filesystem::path(note.folder) / note.name).string());
    json["folder"] = hex_of_bytes(note.folder);
    put_note_fields(json, note);
    return json;
}

// One file of the register: the photos of one deletion, or of a batch of them.
std::string notes_text(const std::vector<SetAsideNote>& notes) {
    nlohmann::ordered_json photos = nlohmann::ordered_json::array();
    for (const SetAsideNote& note : notes)
        photos.push_back(note_json(note));
    nlohmann::ordered_json json;
    json["photos"] = std::move(photos);
    return json.dump(2) + "\n";
}

// The 8 hex digits and what follows the marker in a hidden name of ours.
std::string_view hidden_tail(std::string_view held, std::string_view end) {
    const std::size_t tail = kAsideMarker.size() + kAsideHexDigits + end.size();
    return held.substr(held.size() - tail);
}

// True for the short hidden name of today, ".qvh" and 9 digits of base 32.
bool is_short_name(std::string_view name) {
    if (name.size() != kShortBytes || !name.starts_with(kShortMark))
        return false;
    return std::all_of(name.begin() + kShortMark.size(), name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'v'); });
}

// True for the longer hidden names of older versions, which keep the name and time in them.
bool is_older_name(std::string_view name) {
    return shell::is_our_hidden_name(name, kAsideEnd);
}

// The note of a dropped name beside `held` in `dir`, or empty.
std::string read_name_note(int dir, std::string_view held) {
    const fs::OwnedFd fd(::openat(dir, name_note_name(held).c_str(),
                                  O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0)
        return {};
    char text[kMaxNameBytes + 1];
    const ssize_t n = fs::read_up_to(fd.get(), text, sizeof text);
    if (n <= 0 || static_cast<std::size_t>(n) > kMaxNameBytes)
        return {};
    std::string name(text, static_cast<std::size_t>(n));
    if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos ||
        name == "." || name == "..")
        return {};
    return name;
}

// What precedes the marker in a hidden name of ours: "." and the name and ".", or ".", each
// maybe followed by the time the photo had ("qvxm" 16 hex digits ".").
struct HiddenHead {
    std::string_view name;  // empty when the name was dropped
    std::optional<std::int64_t> modified_ns;
};

HiddenHead hidden_head(std::string_view held) {
    const std::size_t tail = kAsideMarker.size() + kAsideHexDigits + kAsideEnd.size();
    std::string_view head = held.substr(0, held.size() - tail);  // "." [name "."] [time "."]
    HiddenHead out;
    if (head.size() >= 1 + kTimeBytes) {
        const std::string_view time = head.substr(head.size() - kTimeBytes);
        const std::string_view before = head.substr(0, head.size() - kTimeBytes);
        std::uint64_t value = 0;
        bool hex = time.starts_with(kTimeMark) && (before == "." || before.ends_with('.'));
        for (std::size_t i = kTimeMark.size(); hex && i < kTimeMark.size() + kTimeHexDigits; ++i) {
            const char c = time[i];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                     : -1;
            hex = digit >= 0;
            value = value * 16 + static_cast<std::uint64_t>(digit < 0 ? 0 : digit);
        }
        if (hex) {
            out.modified_ns = static_cast<std::int64_t>(value);
            head = before;
        }
    }
    // "." alone, or "." name "."
    if (head.size() >= 3)
        out.name = head.substr(1, head.size() - 2);
    return out;
}

// The extension of the kind of file whose first bytes `fd` holds, for a photo given back without
// a note; empty when they show none of the kinds a card holds most.
std::string_view extension_of_content(int fd) {
    unsigned char head[12] = {};
    if (::pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head))
        return {};
    if (head[0] == 0xff && head[1] == 0xd8 && head[2] == 0xff)
        return ".jpg";
    if (head[0] == 0x89 && head[1] == 'P' && head[2] == 'N' && head[3] == 'G')
        return ".png";
    if (std::string_view(reinterpret_cast<const char*>(head) + 4, 4) == "ftyp") {
        const std::string_view brand(reinterpret_cast<const char*>(head) + 8, 4);
        if (brand == "heic" || brand == "heix" || brand == "mif1" || brand == "msf1")
            return ".heic";
        if (brand == "qt  ")
            return ".mov";
        return ".mp4";
    }
    return {};
}

// The name a photo set aside under a short hidden name takes without its note: it says what the
// file is, since nothing on the disk keeps its own name.
std::string unnoted_name(std::string_view held, int fd) {
    return fmt::format("{}{}{}", kUnnotedStem, held.substr(kShortMark.size()),
                       extension_of_content(fd));
}

// The name a set-aside source had, as far as the disk tells without a note: the name kept in
// the hidden name, else the note beside it, else the hidden name shown.
std::string original_name(int dir, std::string_view held) {
    if (const HiddenHead head = hidden_head(held); !head.name.empty())
        return std::string(head.name);
    if (std::string noted = read_name_note(dir, held); !noted.empty())
        return noted;
    return std::string(held.substr(1));
}

std::int64_t ns_of(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The first "_dupN" form of `name` (N = 2, 3, ...) that `taken` says is free and that fits in a
// name of kMaxNameBytes bytes: the part before the extension is cut as much as the mark needs.
std::string first_free_visible_name(const std::string& name,
                                    const std::function<bool(const std::string&)>& taken) {
    for (std::uint64_t n = 2;; ++n) {
        std::string candidate = fitting_duplicate_name(name, n, kMaxNameBytes);
        if (!taken(candidate))
            return candidate;
    }
}

}  // namespace

timespec timespec_of_ns(std::int64_t ns) {
    timespec t{};
    t.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    t.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    if (t.tv_nsec < 0) {
        t.tv_nsec += 1'000'000'000;
        --t.tv_sec;
    }
    return t;
}

SetAsideRegister SetAsideRegister::beside_logs(const std::filesystem::path& log_dir) {
    std::filesystem::path logs = log_dir;
    if (!logs.has_filename())
        logs = logs.parent_path();
    return SetAsideRegister(logs.parent_path() / "set-aside");
}

std::expected<SetAsideRegister::Held, int> SetAsideRegister::add(
    const std::vector<SetAsideNote>& notes) const {
    const bool fresh = !fs::exists_no_follow(folder_);
    if (auto made = fs::create_dirs(folder_); !made)
        return std::unexpected(made.error().code ? made.error().code : EIO);
    const fs::OwnedFd dir(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
        return std::unexpected(errno);
    const std::string entry =
        fmt::format("{:08x}{:08x}{}", random_number(), random_number(), kNoteEnd);
    const std::string temporary = "." + entry + ".tmp";
    const std::string text = notes_text(notes);
    fs::OwnedFd fd(::openat(dir.get(), temporary.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0)
        return std::unexpected(errno);
    // Locked before anything is written: a start that sweeps the half-written notes of a killed
    // program passes over a locked one, and one it locked first is given up here.
    if (const auto locked = fs::try_lock_exclusive(fd.get()); !locked || !*locked) {
        (void)::unlinkat(dir.get(), temporary.c_str(), 0);
        return std::unexpected(EBUSY);
    }
    int code = 0;
    if (fs::write_all(fd.get(), text.data(), text.size()) != 0 || ::fsync(fd.get()) != 0)
        code = errno ? errno : EIO;
    if (code == 0) {
        if (auto moved = fs::rename_no_replace_at(dir.get(), temporary, dir.get(), entry); !moved)
            code = moved.error().code ? moved.error().code : EIO;
    }
    if (code != 0) {
        (void)::unlinkat(dir.get(), temporary.c_str(), 0);
        return std::unexpected(code);
    }
    if (!fs::sync_folder_fd(dir.get())) {
        remove(entry);
        return std::unexpected(errno ? errno : EIO);
    }
    // The register's own entry in the state folder, once made.
    if (fresh) {
        const fs::OwnedFd parent(
            ::open(folder_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (parent.get() >= 0)
            (void)fs::sync_folder_fd(parent.get());
    }
    return Held{entry, std::move(fd)};
}

void SetAsideRegister::sweep_unfinished() const {
    const fs::OwnedFd dir(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
        return;
    const std::string unfinished_end = std::string(kNoteEnd) + ".tmp";
    const std::vector<std::string> found = fs::names_at(dir.get(), [&](std::string_view name) {
        return name.starts_with('.') && name.ends_with(unfinished_end);
    });
    for (const std::string& name : found) {
        const fs::OwnedFd fd(
            ::openat(dir.get(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        // One still locked is being written by a running program.
        if (const auto free =
                fd.get() >= 0 ? fs::try_lock_exclusive(fd.get()) : fs::Result<bool>(false);
            free && *free)
            (void)::unlinkat(dir.get(), name.c_str(), 0);
    }
}

void SetAsideRegister::remove(const std::string& entry) const {
    if (entry.empty() || entry.find('/') != std::string::npos)
        return;
    (void)::unlink((folder_ / entry).c_str());
}

std::vector<SetAsideNote> SetAsideRegister::notes() const {
    std::vector<SetAsideNote> out;
    const fs::OwnedFd dir(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
        return out;
    const std::vector<std::string> entries = fs::names_at(dir.get(), [](std::string_view name) {
        return !name.starts_with('.') && name.ends_with(kNoteEnd);
    });
    for (const std::string& entry : entries) {
        const fs::OwnedFd fd(
            ::openat(dir.get(), entry.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        struct stat st {};
        if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
            static_cast<std::uint64_t>(st.st_size) > kMaxNoteBytes)
            continue;
        std::string text(static_cast<std::size_t>(st.st_size), '\0');
        if (fs::read_up_to(fd.get(), text.data(), text.size()) != st.st_size)
            continue;
        const auto json = nlohmann::json::parse(text, nullptr, false);
        if (!json.is_object() || !json.contains("photos") || !json["photos"].is_array())
            continue;
        for (const nlohmann::json& photo : json["photos"])
            if (auto note = parse_note(photo)) {
                note->entry = entry;
                out.push_back(std::move(*note));
            }
    }
    return out;
}

namespace {

constexpr std::string_view kFolderEnd = ".folder";

// The cache entry of a folder: a hash of its path, so that one folder has one entry.
std::string folder_entry(const std::filesystem::path& folder) {
    std::uint64_t hash = 1469598103934665603ULL;  // FNV-1a
    for (const unsigned char c : folder.native())
        hash = (hash ^ c) * 1099511628211ULL;
    return fmt::format("{:016x}{}", hash, kFolderEnd);
}

}  // namespace

void SetAsideRegister::remember_folder(const std::filesystem::path& folder) const {
    if (!fs::exists_no_follow(folder_) && !fs::create_dirs(folder_))
        return;
    const std::filesystem::path entry = folder_ / folder_entry(folder);
    if (fs::exists_no_follow(entry))
        return;
    const std::filesystem::path temporary = folder_ / ("." + folder_entry(folder) + ".tmp");
    const fs::OwnedFd fd(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0)
        return;
    if (fs::write_all(fd.get(), folder.native().data(), folder.native().size()) == 0)
        (void)::rename(temporary.c_str(), entry.c_str());
    else
        (void)::unlink(temporary.c_str());
}

std::vector<std::filesystem::path> SetAsideRegister::folders() const {
    std::vector<std::filesystem::path> out;
    const fs::OwnedFd dir(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
        return out;
    for (const std::string& entry : fs::names_at(dir.get(), [](std::string_view name) {
             return !name.starts_with('.') && name.ends_with(kFolderEnd);
         })) {
        const fs::OwnedFd fd(
            ::openat(dir.get(), entry.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        char text[4097];
        const ssize_t n = fd.get() >= 0 ? fs::read_up_to(fd.get(), text, sizeof text) : -1;
        if (n <= 0 || static_cast<std::size_t>(n) >= sizeof text)
            continue;
        const std::filesystem::path folder(std::string(text, static_cast<std::size_t>(n)));
        if (folder.is_absolute() && folder_entry(folder) == entry)
            out.push_back(folder);
    }
    return out;
}

void SetAsideRegister::forget_folder(const std::filesystem::path& folder) const {
    (void)::unlink((folder_ / folder_entry(folder)).c_str());
}

std::string set_aside_name() {
    // 45 random bits, drawn at once: a clash with a name taken in the folder is drawn again by
    // the caller.
    std::uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits))
        bits = (static_cast<std::uint64_t>(random_number()) << 32) | random_number();
    std::string name(kShortMark);
    for (std::size_t i = 0; i < kShortDigits; ++i, bits >>= 5)
        name += "0123456789abcdefghijklmnopqrstuv"[bits & 31];
    return name;
}

bool set_aside_name_drops(std::string_view held) {
    return is_older_name(held) && hidden_head(held).name.empty();
}

std::optional<std::int64_t> set_aside_time(std::string_view held) {
    if (!is_older_name(held))
        return std::nullopt;
    return hidden_head(held).modified_ns;
}

std::string name_note_name(std::string_view held) {
    if (!is_older_name(held))
        return {};
    const std::string_view tail = hidden_tail(held, kAsideEnd);
    return fmt::format(".{}{}", tail.substr(0, kAsideMarker.size() + kAsideHexDigits),
                       kNameNoteEnd);
}

bool is_set_aside_name(std::string_view name) {
    return is_short_name(name) || is_older_name(name);
}

const std::string& GivenBack::in_ui() const {
    return shell::ui_is_english() ? english : portuguese;
}

namespace {

// One difference of a photo given back, said in both languages.
struct Change {
    std::string portuguese;
    std::string english;
};

template <typename... Args>
Change change(const char* portuguese, const char* english, const Args&... args) {
    return {fmt::format(fmt::runtime(portuguese), args...),
            fmt::format(fmt::runtime(english), args...)};
}

GivenBack given_back_text(const std::vector<Change>& changed, std::string name) {
    GivenBack out;
    out.name = std::move(name);
    if (changed.empty())
        return out;
    std::string pt;
    std::string en;
    for (const Change& part : changed) {
        pt += (pt.empty() ? "" : ", ") + part.portuguese;
        en += (en.empty() ? "" : ", ") + part.english;
    }
    out.portuguese = fmt::format("mudou: {}", pt);
    out.english = fmt::format("changed: {}", en);
    return out;
}

}  // namespace

std::expected<GivenBack, int> give_back(int dir, const std::string& held, const SetAsideNote* note,
                                        int from_dir) {
    const bool on_drive = from_dir >= 0;
    if (!on_drive)
        from_dir = dir;
    const fs::OwnedFd fd(
        ::openat(from_dir, held.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st {};
    if (fd.get() < 0)
        return std::unexpected(errno);
    if (::fstat(fd.get(), &st) != 0)
        return std::unexpected(errno);
    if (!S_ISREG(st.st_mode))
        return std::unexpected(EISDIR);
    const auto free = fs::try_lock_exclusive(fd.get());
    if (free && !*free)
        return std::unexpected(EBUSY);  // a running deletion holds it
    // A short hidden name keeps nothing of the photo: without its note, it comes back under a
    // name that says what it is, told. One set aside in the drive's own aside folder keeps its
    // own name there.
    const bool unnoted = note == nullptr && !on_drive && is_short_name(held);
    const std::string own = on_drive ? std::filesystem::path(held).filename().string() : held;
    std::string name = note       ? note->name
                       : on_drive ? own
                       : unnoted  ? unnoted_name(held, fd.get())
                                  : original_name(dir, held);
    std::vector<Change> changed;
    // Only a put-back that an older version of the program wrote and a kill cut short holds
    // fewer bytes than its photo had: what is left of it comes back all the same, told.
    if (note && static_cast<std::uint64_t>(st.st_size) != note->size)
        changed.push_back(change("o tamanho (agora {} de {} bytes: a foto está incompleta)",
                                 "its size (now {} of {} bytes: the photo is incomplete)",
                                 st.st_size, note->size));
    // The times it should have: noted, else those its hidden name keeps (its own, whatever a
    // driver that dates a renamed entry afresh made of the file's), else the file's. Given before
    // the rename too, for a driver that keeps them across it and a kill right after it.
    const std::optional<std::int64_t> kept = on_drive ? std::nullopt : set_aside_time(held);
    const timespec noted[2] = {note ? timespec_of_ns(note->accessed_ns) : st.st_atim,
                               note   ? timespec_of_ns(note->modified_ns)
                               : kept ? timespec_of_ns(*kept)
                                      : st.st_mtim};
    (void)::futimens(fd.get(), noted);
    auto back = fs::rename_no_replace_at(from_dir, held, dir, name);
    if (!back && (back.error().code == EEXIST || back.error().code == ENAMETOOLONG)) {
        // Its name was taken meanwhile: it comes back beside that file under a free "_dupN"
        // name, cut to fit, rather than stay hidden.
        name = first_free_visible_name(name,
                                       [&](const std::string& n) { return fs::exists_at(dir, n); });
        back = fs::rename_no_replace_at(from_dir, held, dir, name);
        if (back && !unnoted)
            changed.insert(changed.begin(), change("o nome (agora {})", "its name (now {})",
                                                   unicode::lossy_utf8(name)));
    }
    if (!back)
        return std::unexpected(back.error().code ? back.error().code : EIO);
    if (unnoted)
        changed.insert(changed.begin(),
                       change("o nome (agora {}: a anotação do nome e das datas dele se perdeu; "
                              "confira a foto e dê a ela o nome certo)",
                              "its name (now {}: the note of its name and times was lost; check "
                              "the photo and give it its right name)",
                              unicode::lossy_utf8(name)));
    else if (note == nullptr && on_drive)
        changed.push_back(
            change("as datas (a anotação delas se perdeu: ficou a data que o "
                   "arquivo tinha no drive)",
                   "its times (their note was lost: it keeps the time the file had "
                   "on the drive)"));
    // A FAT driver dates a renamed entry afresh (on the disk, seen once it is mounted again), and
    // the deletion's proof may have moved its access time: the times are given again.
    struct stat now {};
    if (::utimensat(dir, name.c_str(), noted, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::fstat(fd.get(), &now) != 0 ||
        ns_of(now.st_mtim) / 2'000'000'000 != ns_of(noted[1]) / 2'000'000'000)
        changed.push_back(change("a data de modificação", "its modification time"));
    if (note) {
        if ((st.st_mode & 07777) != (note->mode & 07777) &&
            ::fchmod(fd.get(), note->mode & 07777) != 0)
            changed.push_back(
                change("a permissão (agora {:04o})", "its mode (now {:04o})", st.st_mode & 07777));
        if ((st.st_uid != note->uid || st.st_gid != note->gid) &&
            ::fchown(fd.get(), note->uid, note->gid) != 0)
            changed.push_back(
                change("o dono (agora {}:{})", "its owner (now {}:{})", st.st_uid, st.st_gid));
    }
    (void)fs::sync_folder_fd(dir);
    if (!on_drive && set_aside_name_drops(held))
        (void)::unlinkat(dir, name_note_name(held).c_str(), 0);
    return given_back_text(changed, std::move(name));
}

void tell_given_back(shell::ActivityLog* activity, const std::filesystem::path& folder,
                     const GivenBack& back, std::vector<std::string>* told) {
    if (told) {
        const std::string path = unicode::lossy_utf8((folder / back.name).string());
        const std::string& changed = back.in_ui();
        told->push_back(fmt::format(
            fmt::runtime(shell::pick("{}: a foto que uma interrupção deixou de lado no drive "
                                     "voltou ao nome dela{}",
                                     "{}: the photo an interruption left set aside on the drive "
                                     "is back under its name{}")),
            path, changed.empty() ? std::string() : " (" + changed + ")"));
    }
    // The activity log is Portuguese alone, whatever the window's language.
    const std::string text =
        fmt::format("arquivo do drive posto de lado por uma interrupção devolvido: {}{}",
                    unicode::lossy_utf8((folder / back.name).string()),
                    back.portuguese.empty() ? std::string() : " (" + back.portuguese + ")");
    if (activity)
        activity->info(text);
    else
        shell::diagnostic_logger(shell::kActivityTarget)->info("{}", text);
}

void tell_not_given_back(shell::ActivityLog* activity, const std::filesystem::path& folder,
                         const std::string& held, int code) {
    const std::string text =
        fmt::format("arquivo do drive posto de lado não pôde ser devolvido: {}: {}",
                    unicode::lossy_utf8((folder / held).string()), fs::os_error_text(code));
    if (activity)
        activity->error(text);
    else
        shell::diagnostic_logger(shell::kActivityTarget)->warn("{}", text);
}

namespace {

// Whether the register's entry `entry` is held by a running deletion (locked).
bool entry_in_use(const SetAsideRegister& reg, const std::string& entry) {
    const fs::OwnedFd fd(
        ::open((reg.folder() / entry).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    const auto free = fd.get() >= 0 ? fs::try_lock_exclusive(fd.get()) : fs::Result<bool>(false);
    return !free || !*free;
}

}  // namespace

std::size_t restore_set_aside_sources(const std::filesystem::path& folder,
                                      const SetAsideRegister* reg, shell::ActivityLog* activity,
                                      std::vector<std::string>* told) {
    fs::OwnedFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
        return 0;
    std::vector<std::string> name_notes;
    bool aside_folder = false;
    const std::vector<std::string> found = fs::names_at(dir.get(), [&](std::string_view name) {
        if (shell::is_our_hidden_name(name, kNameNoteEnd) &&
            name.size() == 1 + kAsideMarker.size() + kAsideHexDigits + kNameNoteEnd.size())
            name_notes.emplace_back(name);
        aside_folder = aside_folder || is_aside_folder_name(name);
        return is_set_aside_name(name);
    });
    // What the drive itself keeps of its photos set aside comes back first.
    std::size_t restored =
        aside_folder ? restore_aside_folder(dir.get(), folder, activity, told) : 0;
    if (found.empty() && name_notes.empty())
        return restored;
    // The notes by hidden name, those of this very folder first (a card mounted elsewhere now
    // still finds its notes by the hidden names, whose numbers are drawn at random).
    std::multimap<std::string, SetAsideNote> noted;
    std::map<std::string, std::size_t> photos;  // entry -> photos it notes
    if (reg)
        for (SetAsideNote& note : reg->notes()) {
            ++photos[note.entry];
            noted.emplace(note.held, std::move(note));
        }
    // A note of a long name whose photo is no longer hidden (back, or deleted after its copy)
    // goes, unless a running deletion noted that hidden name first: it is about to set the photo
    // aside under it.
    // Hidden names and their notes meet by the marker and its number.
    std::set<std::string> kept;
    for (const std::string& held : found)
        kept.insert(name_note_name(held));
    for (const auto& [held, note] : noted)
        if (is_set_aside_name(held))
            kept.insert(name_note_name(held));
    for (const std::string& beside : name_notes)
        if (!kept.contains(beside))
            (void)::unlinkat(dir.get(), beside.c_str(), 0);
    std::map<std::string, bool> in_use;  // entry -> held by a running deletion
    for (const std::string& held : found) {
        const SetAsideNote* note = nullptr;
        const auto [first, last] = noted.equal_range(held);
        for (auto it = first; it != last; ++it)
            if (!note || same_folder(it->second.folder, folder.string()))
                note = &it->second;
        // A photo its deletion holds only by its note (a copy of the job's own goes at once,
        // unopened) is that deletion's.
        if (note && reg) {
            const auto [known, fresh] = in_use.try_emplace(note->entry, false);
            if (fresh)
                known->second = entry_in_use(*reg, note->entry);
            if (known->second)
                continue;
        }
        auto back = give_back(dir.get(), held, note);
        if (!back) {
            if (back.error() != EBUSY)
                tell_not_given_back(activity, folder, held, back.error());
            continue;
        }
        ++restored;
        tell_given_back(activity, folder, *back, told);
        // An entry of a whole batch waits for its other photos (see below).
        if (note && reg && photos[note->entry] == 1)
            reg->remove(note->entry);
    }
    return restored;
}

std::size_t restore_registered_set_asides(const SetAsideRegister& reg,
                                          const std::filesystem::path& within,
                                          shell::ActivityLog* activity,
                                          std::vector<std::string>* told) {
    reg.sweep_unfinished();
    const std::vector<SetAsideNote> notes = reg.notes();
    // An entry goes once every photo it notes is settled: given back, or no longer set aside.
    std::map<std::string, std::size_t> unsettled;
    for (const SetAsideNote& note : notes)
        ++unsettled[note.entry];
    std::map<std::string, std::vector<const SetAsideNote*>> by_folder;
    for (const SetAsideNote& note : notes)
        if (within.empty() || relative_path_within(note.folder, within))
            by_folder[note.folder].push_back(&note);
    std::map<std::string, bool> in_use;  // entry -> held by a running deletion
    std::size_t restored = 0;
    for (const auto& [folder, noted] : by_folder) {
        // A drive not there now keeps its notes for when it comes back.
        const fs::OwnedFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.get() < 0)
            continue;
        for (const SetAsideNote* note : noted) {
            const auto [known, fresh] = in_use.try_emplace(note->entry, false);
            if (fresh)
                known->second = entry_in_use(reg, note->entry);
            if (known->second)
                continue;
            auto back = give_back(dir.get(), note->held, note);
            if (back) {
                ++restored;
                tell_given_back(activity, folder, *back, told);
                --unsettled[note->entry];
            } else if (back.error() == ENOENT) {
                // Not where it looked: its deletion finished, it came back already, or this is
                // another card at the same path. The note stays for the card it belongs to.
            } else if (back.error() != EBUSY) {
                tell_not_given_back(activity, folder, note->held, back.error());
            }
        }
    }
    for (const auto& [entry, left] : unsettled)
        if (left == 0)
            reg.remove(entry);
    // The drive folders whose aside folder a deletion used: their photos come back from what
    // the drive keeps. A folder not reachable now keeps its place in the cache; one reachable
    // without an aside folder leaves it (the drive alone still knows, should this be another
    // card at the same path).
    for (const std::filesystem::path& folder : reg.folders()) {
        if (!within.empty() && !relative_path_within(folder.string(), within))
            continue;
        const fs::OwnedFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.get() < 0)
            continue;
        restored += restore_aside_folder(dir.get(), folder, activity, told);
        if (!fs::exists_at(dir.get(), std::string(kAsideFolderName)))
            reg.forget_folder(folder);
    }
    return restored;
}

}  // namespace qvx::external
