/*
 * Derives what a file is from its extension: the last component is split at its final dot, the
 * extension is lower-cased and looked up in fixed tables, which gives a category first and then,
 * for media, photo or video. `classify_file` alone opens a file, for two extensions whose content
 * decides. The remaining functions order names, reduce them to clash keys and walk paths component
 * by component. Nothing is remembered between calls.
 */
#include "qvx-core/names.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "platform/fd_io.hpp"
#include "platform/fs_own.hpp"
#include "qvx-core/unicode.hpp"

namespace qvx {

namespace {

// Entries are lower case and without a dot, because the lookup is exact. The declared size must
// equal the number of entries: a spare slot would hold an empty string, and a name without an
// extension would match it and become media.
constexpr std::array<std::string_view, 55> kMediaExtensions = {
    "heic", "heif", "heics", "jpg",  "jpeg", "jpe", "jfif", "png",  "gif", "tiff", "tif",
    "bmp",  "dib",  "webp",  "avif", "jxl",  "dng", "cr2",  "cr3",  "nef", "arw",  "raf",
    "orf",  "rw2",  "pef",   "srw",  "sr2",  "x3f", "mrw",  "dcr",  "kdc", "erf",  "mov",
    "mp4",  "m4v",  "avi",   "hevc", "3gp",  "3g2", "mkv",  "webm", "mpg", "mpeg", "mpe",
    "m2v",  "wmv",  "asf",   "flv",  "f4v",  "mts", "m2ts", "ts",   "ogv", "insv", "aae"};

constexpr std::array<std::string_view, 24> kAudioExtensions = {
    "au",  "mp3", "m4a", "m4b", "m4r", "aac", "ogg", "oga",  "wav",  "aif",  "caf",  "amr",
    "awb", "3ga", "wma", "ape", "mka", "ac3", "mid", "opus", "wave", "aiff", "flac", "midi"};

constexpr std::array<std::string_view, 34> kDocumentExtensions = {
    "pdf",  "doc", "docx", "docm",  "dot",     "dotx", "xls",  "xlsx", "xlsm",
    "xltx", "ppt", "pptx", "pptm",  "pps",     "ppsx", "txt",  "rtf",  "rtfd",
    "md",   "csv", "tsv",  "pages", "numbers", "key",  "epub", "mobi", "azw",
    "azw3", "fb2", "djvu", "odt",   "ods",     "odp",  "odg"};

// Each entry must also stand in `kMediaExtensions`, since `file_kind` looks here only for media.
// "aae" is media but absent here, so it counts as a photo.
constexpr std::array<std::string_view, 22> kVideoExtensions = {
    "ts",  "mov", "mp4", "m4v", "avi", "3gp", "3g2",  "mkv",  "mpg",  "mpe",  "m2v",
    "wmv", "asf", "flv", "f4v", "mts", "ogv", "hevc", "webm", "mpeg", "m2ts", "insv"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& table, std::string_view value) {
    return std::find(table.begin(), table.end(), value) != table.end();
}

std::string lower_extension(std::string_view name) {
    return unicode::to_lower(extension_of(name));
}

// Three packets of 188 bytes, each with a 4-byte prefix, take 3 * 192 = 576 bytes, so the highest
// offset tested, 388, lies inside the buffer.
constexpr std::size_t kSniffBytes = 576;
constexpr unsigned char kSyncByte = 0x47;

bool looks_like_transport_stream(const std::filesystem::path& path) {
    // A pipe given such a name is not read: it would hold the caller until a writer came.
    const auto fd = fs::open_regular_for_reading(path, true);
    if (!fd)
        return false;
    std::array<unsigned char, kSniffBytes> buf{};
    // A short read must fail here: the rest of the buffer is still zeros, and 575 bytes could
    // already hold all three sync bytes of the first pattern.
    if (fs::read_up_to(fd->get(), buf.data(), buf.size()) != static_cast<ssize_t>(kSniffBytes))
        return false;
    const auto sync_at = [&](std::size_t a, std::size_t b, std::size_t c) {
        return buf[a] == kSyncByte && buf[b] == kSyncByte && buf[c] == kSyncByte;
    };
    // All three offsets must come from one pattern; 0, 196 and 388 together match neither.
    return sync_at(0, 188, 376) || sync_at(4, 196, 388);
}

}  // namespace

std::string_view kind_name(FileKind kind) {
    switch (kind) {
        case FileKind::photo:
            return "photo";
        case FileKind::video:
            return "video";
        case FileKind::audio:
            return "audio";
        case FileKind::document:
            return "document";
        case FileKind::other:
            return "other";
    }
    // Reached only by a value outside the enumerators. Without a `default`, a compiler can warn
    // when a new kind is missing from the switch.
    return "other";
}

// Searching through `kind_name` keeps one spelling for both directions. A new kind must join this
// list or its text will not parse; the match is exact, so "Photo" gives nothing.
std::optional<FileKind> parse_kind(std::string_view text) {
    for (FileKind k :
         {FileKind::photo, FileKind::video, FileKind::audio, FileKind::document, FileKind::other})
        if (kind_name(k) == text)
            return k;
    return std::nullopt;
}

KindSet kind_bit(FileKind kind) {
    switch (kind) {
        case FileKind::photo:
            return kind_bits::photo;
        case FileKind::video:
            return kind_bits::video;
        case FileKind::audio:
            return kind_bits::audio;
        case FileKind::document:
            return kind_bits::document;
        case FileKind::other:
            return kind_bits::other;
    }
    // The empty set, so an unlisted value never tests as a member in `kinds_in_set`.
    return 0;
}

std::optional<std::size_t> find_extension(std::string_view name) {
    const std::size_t slash = name.rfind('/');
    const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    const std::size_t dot = name.rfind('.');
    // The last dot may belong to a folder: in "a/b.c/file" the dot is at 3 and the component
    // starts at 6.
    if (dot == std::string_view::npos || dot < start)
        return std::nullopt;
    if (dot == start)
        return std::nullopt;
    // There is no falling back to an earlier dot: "a.jpg." has nothing after its last dot, so it
    // has no extension at all.
    const std::string_view ext = name.substr(dot + 1);
    if (ext.empty() || ext.find(' ') != std::string_view::npos)
        return std::nullopt;
    return dot;
}

std::string_view extension_of(std::string_view name) {
    const auto dot = find_extension(name);
    return dot ? name.substr(*dot + 1) : std::string_view{};
}

RenameCategory extension_category(std::string_view extension) {
    const std::string ext = unicode::to_lower(extension);
    if (contains(kMediaExtensions, ext))
        return RenameCategory::media;
    if (contains(kAudioExtensions, ext))
        return RenameCategory::audio;
    if (contains(kDocumentExtensions, ext))
        return RenameCategory::document;
    return RenameCategory::other;
}

RenameCategory category_of_name(std::string_view name) {
    if (!find_extension(name))
        return RenameCategory::other;
    return extension_category(lower_extension(name));
}

bool is_video_extension(std::string_view extension) {
    return contains(kVideoExtensions, extension);
}

// The category comes from the caller, so a ".ts" file that `classify_file` found to be other stays
// other and is not turned into a video by its name.
FileKind file_kind(std::string_view name, RenameCategory category) {
    switch (category) {
        case RenameCategory::audio:
            return FileKind::audio;
        case RenameCategory::document:
            return FileKind::document;
        case RenameCategory::other:
            return FileKind::other;
        case RenameCategory::media:
            break;
    }
    return is_video_extension(lower_extension(name)) ? FileKind::video : FileKind::photo;
}

RenameCategory classify_file(const std::filesystem::path& path) {
    // The readable form serves the table lookup alone; the sniff opens the original path, whose
    // bytes may not be valid UTF-8.
    const std::string name = unicode::lossy_utf8(path.filename().native());
    const std::string ext = lower_extension(name);
    if (ext == "ts" || ext == "mts")
        return looks_like_transport_stream(path) ? RenameCategory::media : RenameCategory::other;
    return extension_category(ext);
}

std::vector<FileKind> kinds_in_set(KindSet set) {
    std::vector<FileKind> out;
    for (FileKind k :
         {FileKind::photo, FileKind::video, FileKind::audio, FileKind::document, FileKind::other})
        if (set & kind_bit(k))
            out.push_back(k);
    return out;
}

std::strong_ordering compare_names(std::string_view a, std::string_view b) {
    // Equal does not mean the same bytes: composed and decomposed forms of one name compare equal
    // here.
    const int c = unicode::compare_code_points(a, b);
    return c < 0 ? std::strong_ordering::less
                 : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

std::string name_key(std::string_view name) {
    return unicode::to_lower(unicode::to_nfc(name));
}

std::filesystem::path join_relative_path(const std::filesystem::path& base,
                                         std::string_view relative) {
    std::filesystem::path out = base;
    std::size_t pos = 0;
    // `<=` lets `pos` reach the end once, where the segment is empty. "a//b/" visits 0, 2, 3 and
    // 5, and appends only "a" and "b".
    while (pos <= relative.size()) {
        std::size_t next = relative.find('/', pos);
        if (next == std::string_view::npos)
            next = relative.size();
        // Appending an empty segment would add a trailing separator. As segments hold no '/', none
        // is absolute either, and an absolute one would make `/=` discard `base`.
        if (next > pos)
            out /= std::string(relative.substr(pos, next - pos));
        pos = next + 1;
    }
    return out;
}

// Whole components keep "/data/photos" out of "/data/photo". `base` must not end in a separator:
// iteration would then yield a final empty component that matches no child.
bool lies_within(const std::filesystem::path& base, const std::filesystem::path& path) {
    auto b = base.begin();
    auto p = path.begin();
    for (; b != base.end(); ++b, ++p)
        if (p == path.end() || *p != *b)
            return false;
    return true;
}

bool is_heic_name(std::string_view name) {
    const std::string ext = lower_extension(name);
    return ext == "heic" || ext == "heif";
}

}  // namespace qvx
