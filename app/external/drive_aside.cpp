#include "app/external/drive_aside.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/shell/activity.hpp"
#include "platform/fs_at.hpp"
#include "platform/fs_sync.hpp"
#include "qvx-core/unicode.hpp"

namespace qvx::external {

namespace {

constexpr std::string_view kNoteStart = "quonderavelix-note-";
constexpr std::string_view kNoteEnd = ".json";
constexpr std::size_t kNoteHexDigits = 16;
constexpr std::size_t kSubfolderDigits = 9;
constexpr std::size_t kMaxNoteBytes = 16 * 1024 * 1024;

std::uint64_t random_bits() {
    std::uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits))
        bits = static_cast<std::uint64_t>(::getpid()) * 0x9e3779b97f4a7c15ULL ^
               static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&bits));
    return bits;
}

bool is_note_name(std::string_view name) {
    if (name.size() != kNoteStart.size() + kNoteHexDigits + kNoteEnd.size() ||
        !name.starts_with(kNoteStart) || !name.ends_with(kNoteEnd))
        return false;
    for (std::size_t i = kNoteStart.size(); i < kNoteStart.size() + kNoteHexDigits; ++i)
        if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f')))
            return false;
    return true;
}

// "." and a note's name and ".tmp": a note being written.
bool is_unfinished_note_name(std::string_view name) {
    return name.starts_with('.') && name.ends_with(".tmp") &&
           is_note_name(name.substr(1, name.size() - 5));
}

bool is_subfolder_name(std::string_view name) {
    if (name.size() != kSubfolderDigits)
        return false;
    for (const char c : name)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'v')))
            return false;
    return true;
}

// A held path is the photo's own name, or a numbered folder of the aside folder and its name.
bool is_held_path(std::string_view held) {
    const std::size_t slash = held.find('/');
    const std::string_view name = slash == std::string_view::npos ? held : held.substr(slash + 1);
    if (slash != std::string_view::npos && !is_subfolder_name(held.substr(0, slash)))
        return false;
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::string iso_time(std::int64_t ns) {
    const timespec t = timespec_of_ns(ns);
    tm utc{};
    if (::gmtime_r(&t.tv_sec, &utc) == nullptr)
        return {};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", utc.tm_year + 1900, utc.tm_mon + 1,
                       utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

std::string note_text(const std::vector<SetAsideNote>& notes) {
    nlohmann::ordered_json photos = nlohmann::ordered_json::array();
    for (const SetAsideNote& note : notes) {
        nlohmann::ordered_json json;
        // For a person reading the card; the hexadecimal fields are what is read back.
        json["file"] = unicode::lossy_utf8(note.name);
        json["modifiedUtc"] = iso_time(note.modified_ns);
        put_note_fields(json, note);
        photos.push_back(std::move(json));
    }
    nlohmann::ordered_json json;
    json["about"] =
        "Fotos postas de lado por Quonderavelix enquanto as apagava do cartão depois de copiá-las; "
        "o programa as devolve aos seus nomes e datas. / Photos Quonderavelix set aside while it "
        "deleted them from the card after copying them; the program gives them back their names "
        "and times.";
    json["photos"] = std::move(photos);
    return json.dump(2) + "\n";
}

std::optional<SetAsideNote> parse_photo(const nlohmann::json& json) {
    auto note = note_fields_of(json);
    if (!note || !is_held_path(note->held))
        return std::nullopt;
    return note;
}

// The photos a note of the aside folder notes; nothing when it cannot be read whole.
std::optional<std::vector<SetAsideNote>> read_note(int aside, const std::string& entry) {
    const fs::OwnedFd fd(
        ::openat(aside, entry.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) > kMaxNoteBytes)
        return std::nullopt;
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    if (fs::read_up_to(fd.get(), text.data(), text.size()) != st.st_size)
        return std::nullopt;
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object() || !json.contains("photos") || !json["photos"].is_array())
        return std::nullopt;
    std::vector<SetAsideNote> out;
    for (const nlohmann::json& photo : json["photos"])
        if (auto note = parse_photo(photo)) {
            note->entry = entry;
            out.push_back(std::move(*note));
        }
    return out;
}

// Whether the file `name` of `dir` is locked by a running program (a note being written or
// held by its deletions).
bool locked_at(int dir, const std::string& name) {
    const fs::OwnedFd fd(
        ::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0)
        return false;
    const auto free = fs::try_lock_exclusive(fd.get());
    return free && !*free;
}

}  // namespace

bool is_aside_folder_name(std::string_view name) {
    return name == kAsideFolderName;
}

std::expected<fs::OwnedFd, int> open_aside_folder(int dir, bool make) {
    const std::string name(kAsideFolderName);
    bool made = false;
    if (make) {
        if (::mkdirat(dir, name.c_str(), 0700) == 0)
            made = true;
        else if (errno != EEXIST)
            return std::unexpected(errno);
    }
    fs::OwnedFd fd(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0)
        return std::unexpected(errno);
    // Its own entry must be on the disk before any note in it counts.
    if (made && !fs::sync_folder_fd(dir))
        return std::unexpected(errno ? errno : EIO);
    return fd;
}

std::expected<DriveNote, int> write_drive_note(int aside, const std::vector<SetAsideNote>& notes) {
    const std::string entry = fmt::format("{}{:016x}{}", kNoteStart, random_bits(), kNoteEnd);
    const std::string temporary = "." + entry + ".tmp";
    const std::string text = note_text(notes);
    fs::OwnedFd fd(::openat(aside, temporary.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0)
        return std::unexpected(errno);
    // Locked before anything is written: a restoration passes over a locked note.
    if (const auto locked = fs::try_lock_exclusive(fd.get()); !locked || !*locked) {
        fd.reset();
        (void)::unlinkat(aside, temporary.c_str(), 0);
        return std::unexpected(EBUSY);
    }
    int code = fs::write_all(fd.get(), text.data(), text.size());
    if (code == 0 && ::fsync(fd.get()) != 0)
        code = errno ? errno : EIO;
    if (code == 0) {
        if (auto moved = fs::rename_no_replace_at(aside, temporary, aside, entry); !moved)
            code = moved.error().code ? moved.error().code : EIO;
    }
    if (code == 0 && !fs::sync_folder_fd(aside))
        code = errno ? errno : EIO;
    if (code != 0) {
        fd.reset();
        (void)::unlinkat(aside, temporary.c_str(), 0);
        (void)::unlinkat(aside, entry.c_str(), 0);
        return std::unexpected(code);
    }
    return DriveNote{entry, std::move(fd)};
}

void remove_drive_note(int aside, DriveNote& note) {
    note.lock.reset();
    if (!note.entry.empty())
        (void)::unlinkat(aside, note.entry.c_str(), 0);
    note.entry.clear();
}

std::string aside_subfolder_name() {
    std::uint64_t bits = random_bits();
    std::string name;
    for (std::size_t i = 0; i < kSubfolderDigits; ++i, bits >>= 5)
        name += "0123456789abcdefghijklmnopqrstuv"[bits & 31];
    return name;
}

std::size_t restore_aside_folder(int dir, const std::filesystem::path& folder,
                                 shell::ActivityLog* activity, std::vector<std::string>* told) {
    auto opened = open_aside_folder(dir, false);
    if (!opened)
        return 0;
    const int aside = opened->get();
    std::vector<std::string> entries;
    std::vector<std::string> unfinished;
    std::vector<std::string> photos;  // files of the aside folder itself
    std::vector<std::string> subfolders;
    for (const std::string& name : fs::names_at(aside)) {
        struct stat st {};
        if (::fstatat(aside, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode) && is_subfolder_name(name))
            subfolders.push_back(name);
        else if (!S_ISREG(st.st_mode))
            continue;
        else if (is_note_name(name))
            entries.push_back(name);
        else if (is_unfinished_note_name(name))
            unfinished.push_back(name);
        else
            photos.push_back(name);
    }
    for (const std::string& sub : subfolders)
        if (const fs::OwnedFd fd(
                ::openat(aside, sub.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
            fd.get() >= 0)
            for (const std::string& name : fs::names_at(fd.get()))
                photos.push_back(sub + "/" + name);

    // A note half written by a killed program notes nothing moved yet: no photo is set aside
    // before its note is whole and named. One still locked is being written now.
    for (const std::string& name : unfinished)
        if (!locked_at(aside, name))
            (void)::unlinkat(aside, name.c_str(), 0);

    // The photos a running deletion holds (its note locked) are its own.
    std::set<std::string> held_by_running;
    std::map<std::string, SetAsideNote> noted;  // held path -> its note
    std::vector<std::string> readable;
    for (const std::string& entry : entries) {
        auto notes = read_note(aside, entry);
        if (locked_at(aside, entry)) {
            if (notes)
                for (const SetAsideNote& note : *notes)
                    held_by_running.insert(note.held);
            else
                held_by_running.insert("");  // unknown: the whole folder waits
            continue;
        }
        if (!notes)
            continue;  // damaged: its photos still come back, under their own names
        readable.push_back(entry);
        for (SetAsideNote& note : *notes) {
            note.folder = folder.string();
            const std::string held = note.held;
            noted.insert_or_assign(held, std::move(note));
        }
    }
    if (held_by_running.contains(""))
        return 0;

    std::size_t restored = 0;
    std::size_t left = 0;                       // photos that could not come back
    std::map<std::string, bool> entry_settled;  // note -> all its photos settled
    for (const std::string& entry : entries)
        if (!locked_at(aside, entry))
            entry_settled[entry] = true;
    for (const std::string& held : photos) {
        if (held_by_running.contains(held))
            continue;
        const auto it = noted.find(held);
        const SetAsideNote* note = it == noted.end() ? nullptr : &it->second;
        auto back = give_back(dir, held, note, aside);
        if (!back) {
            if (back.error() != EBUSY)
                tell_not_given_back(activity, folder, held, back.error());
            ++left;
            if (note)
                entry_settled[note->entry] = false;
            continue;
        }
        ++restored;
        tell_given_back(activity, folder, *back, told);
    }
    // A note goes once none of its photos is left in the aside folder: each given back, or gone
    // with its deletion (the note is written before the photo moves in, so one never moved in
    // is still under its own name). A damaged one goes once no photo at all is left.
    for (const auto& [entry, settled] : entry_settled) {
        const bool read = std::find(readable.begin(), readable.end(), entry) != readable.end();
        if ((settled && read) || left == 0)
            (void)::unlinkat(aside, entry.c_str(), 0);
    }
    for (const std::string& sub : subfolders)
        (void)::unlinkat(aside, sub.c_str(), AT_REMOVEDIR);
    opened->reset();
    if (held_by_running.empty() &&
        ::unlinkat(dir, std::string(kAsideFolderName).c_str(), AT_REMOVEDIR) == 0)
        (void)fs::sync_folder_fd(dir);
    return restored;
}

}  // namespace qvx::external
