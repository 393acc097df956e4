/*
 * Stores a note about the source HEIC in an APP15 segment of a JPEG, reads it back, and matches
 * HEICs on disk against such notes. The writer and both readers go through walk_segments, which
 * gets its bytes from a callback, so a buffer and a file share one walk: the writer uses it to
 * find where to insert, the readers to reach a payload for parse_payload to check.
 * heics_with_their_jpeg builds on the file reader, folder by folder. Input that fails a check
 * yields no note, or the JPEG unchanged, rather than an error.
 */
#include "qvx-core/source_note.hpp"

#include <array>
#include <map>
#include <string_view>
#include <unordered_map>

#include "platform/fs.hpp"
#include "qvx-core/metadata/file_source.hpp"
#include "qvx-core/names.hpp"
#include "qvx-core/unicode.hpp"

namespace qvx {

namespace {

constexpr std::uint8_t kNoteMarker = 0xEF;  // APP15
constexpr std::array<std::uint8_t, 7> kTag = {'Q', 'V', 'X', 'S', 'R', 'C', 0};
constexpr std::uint8_t kVersion = 1;
// Bytes before the name: tag 7, version 1, source size 8, name length 2, so 18. The name length
// sits at offsets 16 and 17 and the name starts at 18.
constexpr std::size_t kFixed = kTag.size() + 1 + 8 + 2;
// Segments walked before giving up: a converted JPEG has three or four before its tables.
constexpr int kMostSegments = 64;

std::optional<SourceNote> parse_payload(std::span<const std::uint8_t> p) {
    if (p.size() < kFixed || !std::equal(kTag.begin(), kTag.end(), p.begin()) ||
        p[kTag.size()] != kVersion)
        return std::nullopt;
    std::uint64_t size = 0;
    for (std::size_t i = 0; i < 8; ++i)
        size = (size << 8) | p[kTag.size() + 1 + i];
    const std::size_t length = (std::size_t{p[kFixed - 2]} << 8) | p[kFixed - 1];
    // The subtraction cannot wrap, since a payload shorter than kFixed was refused above. Bytes
    // left over after the name are ignored.
    if (length == 0 || p.size() - kFixed < length)
        return std::nullopt;
    SourceNote note{std::string(reinterpret_cast<const char*>(p.data() + kFixed), length), size};
    // A file name holds neither character, so a note with one could match no directory entry.
    if (note.name.find('/') != std::string::npos || note.name.find('\0') != std::string::npos)
        return std::nullopt;
    return note;
}

// Walks the segments of a JPEG before its image data, calling `visit(marker, data offset, data
// length)` until it answers true; `read(offset, out)` gives bytes. Answers whether a visit did.
template <typename Read, typename Visit>
bool walk_segments(std::uint64_t size, Read&& read, Visit&& visit) {
    std::array<std::uint8_t, 4> head{};
    if (!read(0, std::span<std::uint8_t>(head.data(), 2)) || head[0] != 0xFF || head[1] != 0xD8)
        return false;
    std::uint64_t pos = 2;
    // size - pos does not wrap as long as `read` fails past the end: the SOI read then proves two
    // bytes, and the length check below keeps pos within size.
    for (int n = 0; n < kMostSegments && size - pos >= 4; ++n) {
        if (!read(pos, std::span<std::uint8_t>(head)) || head[0] != 0xFF)
            return false;
        const std::uint8_t marker = head[1];
        // Scan data follows 0xDA and nothing follows 0xD9, so the walk ends there; markers below
        // 0xC0 end it too.
        if (marker == 0xDA || marker == 0xD9 || marker < 0xC0)
            return false;
        // The stored length counts its own two bytes but not the marker's. An APP0 at 2 with
        // length 6 gives the visitor offset 6 and 4 bytes, and the next header is at 10.
        const std::uint64_t length = (std::uint64_t{head[2]} << 8) | head[3];
        if (length < 2 || size - pos - 2 < length)
            return false;
        if (visit(marker, pos + 4, length - 2))
            return true;
        pos += 2 + length;
    }
    return false;
}

std::string stem_of(std::string_view name) {
    return std::string(name.substr(0, find_extension(name).value_or(name.size())));
}

// Letter case does not matter, so "other.JPEG" counts; a name without an extension does not.
bool is_jpeg_name(std::string_view name) {
    const auto dot = find_extension(name);
    if (!dot)
        return false;
    const std::string ext = unicode::to_lower(name.substr(*dot + 1));
    return ext == "jpg" || ext == "jpeg";
}

}  // namespace

std::vector<std::uint8_t> with_source_note(std::vector<std::uint8_t> jpeg, const SourceNote& note) {
    // The cap keeps the segment length within its 16 bits: 2 + 18 + 60000 = 60020, below 65535.
    if (note.name.empty() || note.name.size() > 60000)
        return jpeg;
    // Before the first segment that is neither the JFIF (APP0) nor the EXIF (APP1) block.
    std::optional<std::size_t> at;
    const auto read = [&](std::uint64_t offset, std::span<std::uint8_t> out) {
        // The offset is compared first so that the subtraction cannot wrap.
        if (offset > jpeg.size() || jpeg.size() - offset < out.size())
            return false;
        std::copy_n(jpeg.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
        return true;
    };
    walk_segments(jpeg.size(), read, [&](std::uint8_t marker, std::uint64_t data, std::uint64_t) {
        if (marker == 0xE0 || marker == 0xE1)
            return false;
        // The visitor is given the data offset; the segment's marker starts 4 bytes earlier. If
        // the scan header comes before any such segment, `at` stays empty and the JPEG is returned
        // as it came.
        at = static_cast<std::size_t>(data - 4);
        return true;
    });
    if (!at)
        return jpeg;
    std::vector<std::uint8_t> segment;
    // A 13-byte name gives 2 + 18 + 13 = 33, and the whole segment takes 35 bytes with its marker.
    const std::size_t length = 2 + kFixed + note.name.size();
    segment.reserve(2 + length);
    segment.insert(segment.end(), {0xFF, kNoteMarker, static_cast<std::uint8_t>(length >> 8),
                                   static_cast<std::uint8_t>(length & 0xFF)});
    segment.insert(segment.end(), kTag.begin(), kTag.end());
    segment.push_back(kVersion);
    for (int shift = 56; shift >= 0; shift -= 8)
        segment.push_back(static_cast<std::uint8_t>(note.size >> shift));
    segment.push_back(static_cast<std::uint8_t>(note.name.size() >> 8));
    segment.push_back(static_cast<std::uint8_t>(note.name.size() & 0xFF));
    segment.insert(segment.end(), note.name.begin(), note.name.end());
    jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(*at), segment.begin(), segment.end());
    return jpeg;
}

std::optional<SourceNote> source_note_in(std::span<const std::uint8_t> jpeg) {
    std::optional<SourceNote> found;
    const auto read = [&](std::uint64_t offset, std::span<std::uint8_t> out) {
        if (offset > jpeg.size() || jpeg.size() - offset < out.size())
            return false;
        std::copy_n(jpeg.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
        return true;
    };
    walk_segments(jpeg.size(), read,
                  [&](std::uint8_t marker, std::uint64_t data, std::uint64_t length) {
                      if (marker != kNoteMarker)
                          return false;
                      // An APP15 that does not parse leaves `found` empty and the walk goes on, so
                      // another program's segment cannot hide a note behind it. The first valid
                      // note wins.
                      found = parse_payload(jpeg.subspan(data, length));
                      return found.has_value();
                  });
    return found;
}

std::optional<SourceNote> read_source_note(const std::filesystem::path& path) {
    auto src = metadata::FileSource::open(path);
    if (!src)
        return std::nullopt;
    const auto size = src->size();
    if (!size)
        return std::nullopt;
    src->set_read_ahead(4096);
    std::optional<SourceNote> found;
    const auto read = [&](std::uint64_t offset, std::span<std::uint8_t> out) {
        return metadata::read_exact(*src, offset, out) == metadata::ReadStatus::ok;
    };
    walk_segments(*size, read, [&](std::uint8_t marker, std::uint64_t data, std::uint64_t length) {
        // The length is checked before the buffer is allocated, so payloads too short for a note
        // are passed over unread.
        if (marker != kNoteMarker || length < kFixed || length > 0x10000)
            return false;
        std::vector<std::uint8_t> payload(static_cast<std::size_t>(length));
        if (!read(data, payload))
            return false;
        found = parse_payload(payload);
        return found.has_value();
    });
    return found;
}

NameSet heics_with_their_jpeg(const std::filesystem::path& folder, const ScanResult& scan) {
    // The HEICs by their folder part, each with its file name.
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> by_dir;
    const auto add = [&](const std::string& name) {
        if (!is_heic_name(name))
            return;
        const auto slash = name.rfind('/');
        // "sub/IMG_7.HEIC" is filed under "sub" as "IMG_7.HEIC" with its full relative name, which
        // is what the result holds; a top-level file goes under "".
        const std::string dir = slash == std::string::npos ? std::string() : name.substr(0, slash);
        by_dir[dir].emplace_back(slash == std::string::npos ? name : name.substr(slash + 1), name);
    };
    for (const RenamePair& pair : scan.renames)
        add(pair.old_name);
    for (const auto* names : {&scan.already_renamed, &scan.already_in_pattern})
        for (const std::string& name : *names)
            add(name);

    NameSet out;
    for (const auto& [dir, heics] : by_dir) {
        const std::filesystem::path at = dir.empty() ? folder : join_relative_path(folder, dir);
        const auto listed = fs::list_dir(at);
        if (!listed)
            continue;
        // Several JPEGs can carry the same noted name or share a stem ("a.jpg" and "a.jpeg"), so
        // each key keeps every size.
        std::unordered_map<std::string, std::vector<std::uint64_t>> sizes_by_name, sizes_by_stem;
        for (const fs::DirEntry& entry : *listed) {
            if (entry.type != fs::FileType::regular || !is_jpeg_name(entry.name))
                continue;
            auto note = read_source_note(at / entry.name);
            if (!note)
                continue;
            sizes_by_name[note->name].push_back(note->size);
            sizes_by_stem[stem_of(entry.name)].push_back(note->size);
        }
        if (sizes_by_name.empty())
            continue;
        const auto holds = [](const auto& map, const std::string& key, std::uint64_t size) {
            const auto it = map.find(key);
            return it != map.end() &&
                   std::find(it->second.begin(), it->second.end(), size) != it->second.end();
        };
        for (const auto& [file, relative] : heics) {
            const auto st = fs::stat(at / file, false);
            if (!st || st->type != fs::FileType::regular)
                continue;
            // A 9-byte "20240101_120000.heic" whose JPEG notes "IMG_4.HEIC" fails by name but
            // matches by stem. The size must agree either way, so a replaced HEIC of another size
            // is not taken as converted.
            if (holds(sizes_by_name, file, st->size) ||
                holds(sizes_by_stem, stem_of(file), st->size))
                out.insert(relative);
        }
    }
    return out;
}

}  // namespace qvx
