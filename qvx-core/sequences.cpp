/*
 * Sorts one folder's dated files in two passes. The first splits the media by stamp and then by
 * camera digits, lets one role of each camera group stay and sends its companions to the junk;
 * media without a camera name and the other files go straight on to the same gathering list. The
 * second regroups that list by stamp and extension and gives each file its new name. Both passes
 * work on pointers and views into the input vectors, which therefore must not change during the
 * call.
 */
#include "qvx-core/sequences.hpp"

#include <map>
#include <utility>

#include "qvx-core/name_sort.hpp"
#include "qvx-core/unicode.hpp"

namespace qvx {

namespace {

// Compares the ASCII range directly, so neither the locale nor a negative char from a multi-byte
// UTF-8 character matters.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_ascii_alnum(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// True for empty text, so callers must rule out an empty extension themselves.
bool all_ascii_alnum(std::string_view text) {
    for (char c : text)
        if (!is_ascii_alnum(c))
            return false;
    return true;
}

// `upper` must be an ASCII capital: for 'I' the second test is against 'I' - 'A' + 'a', which is
// 'i'.
bool is_ascii_ci(char c, char upper) {
    return c == upper || c == upper - 'A' + 'a';
}

// A line break inside a spaced tail ("IMG_1 a\nb.jpg") makes the name no camera name.
bool holds_line_break(std::string_view text) {
    // Decodes whole characters because U+0085, U+2028 and U+2029 take several bytes in UTF-8.
    // Progress depends on decode_one giving a length of at least one.
    for (std::size_t pos = 0; pos < text.size();) {
        const auto d = unicode::decode_one(text, pos);
        if (d.cp == U'\n' || d.cp == U'\r' || d.cp == 0x85 || d.cp == 0x2028 || d.cp == 0x2029)
            return true;
        pos += d.len;
    }
    return false;
}

bool is_tail_of_camera_name(std::string_view tail) {
    if (tail.empty())
        return false;
    // The direct form, such as ".HEIC". ".tar.gz" fails here on its second dot and then below, as
    // a dot is no white space.
    if (tail.size() >= 2 && tail[0] == '.' && all_ascii_alnum(tail.substr(1)))
        return true;
    const auto first = unicode::decode_one(tail, 0);
    if (!unicode::is_white_space(first.cp))
        return false;
    const std::string_view remainder = tail.substr(first.len);
    // The last dot counts: " copy.final.jpg" has the extension "jpg". The text before that dot may
    // be empty, so " .jpg" passes too.
    const std::size_t dot = remainder.rfind('.');
    if (dot == std::string_view::npos)
        return false;
    const std::string_view ext = remainder.substr(dot + 1);
    return !ext.empty() && all_ascii_alnum(ext) && !holds_line_break(remainder.substr(0, dot));
}

// The roles of a camera group's members, in the order of the table that picks the one that
// stays.
struct CameraGroup {
    std::vector<const DatedFile*> sidecars, movies, plain_stills, edited_stills, o_stills, others;
};

// The extension decides first and must already be lower-cased; the variant only tells stills
// apart. IMG_E1234.MOV is thus a movie like IMG_1234.MOV, and a PNG or DNG lands in `others`.
void add_to_role(CameraGroup& group, const DatedFile* file, CameraVariant variant) {
    const std::string& ext = file->extension;
    if (ext == "aae") {
        group.sidecars.push_back(file);
    } else if (ext == "mov") {
        group.movies.push_back(file);
    } else if (ext == "jpg" || ext == "jpeg" || ext == "heic") {
        switch (variant) {
            case CameraVariant::plain:
                group.plain_stills.push_back(file);
                break;
            case CameraVariant::e:
                group.edited_stills.push_back(file);
                break;
            case CameraVariant::o:
                group.o_stills.push_back(file);
                break;
        }
    } else {
        group.others.push_back(file);
    }
}

// Lets the representative role of one shot stay and sets the companion roles aside.
void settle_camera_group(const CameraGroup& group, std::vector<const DatedFile*>& gathering,
                         std::vector<std::string>& junk) {
    // Stays null when the group has neither a still nor a movie; its sidecars are then set aside
    // with nothing kept for them.
    const std::vector<const DatedFile*>* stays = nullptr;
    std::vector<const std::vector<const DatedFile*>*> aside;
    if (!group.edited_stills.empty()) {
        stays = &group.edited_stills;
        aside = {&group.plain_stills, &group.o_stills, &group.movies, &group.sidecars};
    } else if (!group.plain_stills.empty()) {
        stays = &group.plain_stills;
        aside = {&group.o_stills, &group.movies, &group.sidecars};
    } else if (!group.o_stills.empty()) {
        stays = &group.o_stills;
        aside = {&group.movies, &group.sidecars};
    } else if (!group.movies.empty()) {
        stays = &group.movies;
        aside = {&group.sidecars};
    } else {
        aside = {&group.sidecars};
    }
    if (stays != nullptr)
        gathering.insert(gathering.end(), stays->begin(), stays->end());
    // Files of no known role stay whatever else the group holds, and they do not push a movie
    // aside.
    gathering.insert(gathering.end(), group.others.begin(), group.others.end());
    for (const auto* role : aside)
        for (const DatedFile* f : *role)
            junk.push_back(f->name);
}

std::string stamp_name(std::string_view stamp, std::string_view number, std::string_view ext) {
    std::string out;
    // The two extra bytes are for '_' and '.'.
    out.reserve(stamp.size() + number.size() + ext.size() + 2);
    out.append(stamp);
    if (!number.empty()) {
        out.push_back('_');
        out.append(number);
    }
    if (!ext.empty()) {
        out.push_back('.');
        out.append(ext);
    }
    return out;
}

}  // namespace

std::optional<CameraName> parse_camera_name(std::string_view name) {
    // The length test comes first so that the four index reads are in range and at least one byte
    // follows the prefix.
    if (name.size() <= 4 || !is_ascii_ci(name[0], 'I') || !is_ascii_ci(name[1], 'M') ||
        !is_ascii_ci(name[2], 'G') || name[3] != '_')
        return std::nullopt;
    const std::string_view rest = name.substr(4);
    CameraName out;
    std::size_t start = 0;
    // E or O counts as a variant only with a digit right after it. In "E.jpg" it is left in place,
    // the digit scan finds nothing and the name is refused.
    if (rest.size() >= 2 && is_digit(rest[1])) {
        if (is_ascii_ci(rest[0], 'E')) {
            out.variant = CameraVariant::e;
            start = 1;
        } else if (is_ascii_ci(rest[0], 'O')) {
            out.variant = CameraVariant::o;
            start = 1;
        }
    }
    std::size_t end = start;
    while (end < rest.size() && is_digit(rest[end]))
        ++end;
    if (end == start || !is_tail_of_camera_name(rest.substr(end)))
        return std::nullopt;
    out.digits = std::string(rest.substr(start, end - start));
    return out;
}

SequenceOutcome group_sequences(const std::vector<DatedFile>& media,
                                const std::vector<DatedFile>& others) {
    SequenceOutcome out;

    // Setting companions aside: stamp groups in byte order of the stamp, camera groups inside
    // each in byte order of the digits, members in input order throughout.
    std::map<std::string_view, std::vector<const DatedFile*>> by_stamp;
    for (const DatedFile& f : media)
        by_stamp[f.stamp].push_back(&f);
    std::vector<const DatedFile*> gathering;
    gathering.reserve(media.size() + others.size());
    for (const auto& [stamp, members] : by_stamp) {
        // Made anew for each stamp, so a still and a movie with equal digits but different stamps
        // never pair.
        std::map<std::string, CameraGroup> cameras;
        for (const DatedFile* f : members) {
            auto camera = parse_camera_name(f->name);
            if (!camera)
                gathering.push_back(f);
            else
                add_to_role(cameras[std::move(camera->digits)], f, camera->variant);
        }
        for (const auto& [digits, group] : cameras)
            settle_camera_group(group, gathering, out.junk);
    }
    for (const DatedFile& f : others)
        gathering.push_back(&f);

    // Naming: groups by (stamp, extension) in byte order, names in gathering order.
    std::map<std::pair<std::string_view, std::string_view>, std::vector<const DatedFile*>> groups;
    // The key views point into the DatedFile objects, not into `gathering`.
    for (const DatedFile* f : gathering)
        groups[{f->stamp, f->extension}].push_back(f);
    out.renames.reserve(gathering.size());
    // The comparison is exact, so a name that differs only in the case of its extension is still a
    // rename.
    auto settle = [&](const DatedFile* f, std::string new_name) {
        if (new_name == f->name)
            out.already_in_pattern.push_back(f->name);
        else
            out.renames.push_back(RenamePair{f->name, std::move(new_name)});
    };
    for (auto& [key, files] : groups) {
        const auto [stamp, ext] = key;
        // A file alone in its group gets no number, even if its present name ends in "_1".
        if (files.size() == 1) {
            settle(files.front(), stamp_name(stamp, {}, ext));
            continue;
        }
        ++out.collisions;
        // Numbers follow the old names, starting at 1. A file that already has the bare stamp name
        // is numbered with the rest. Stability keeps names that compare equal in gathering order.
        stable_sort_by_name(files,
                            [](const DatedFile* f) -> const std::string& { return f->name; });
        for (std::size_t i = 0; i < files.size(); ++i)
            settle(files[i], stamp_name(stamp, std::to_string(i + 1), ext));
    }

    stable_sort_by_name(out.renames,
                        [](const RenamePair& p) -> const std::string& { return p.new_name; });
    stable_sort_names(out.junk);
    stable_sort_names(out.already_in_pattern);
    return out;
}

void to_json(nlohmann::ordered_json& j, const DatedFile& file) {
    j = nlohmann::ordered_json{
        {"name", file.name}, {"stamp", file.stamp}, {"extension", file.extension}};
}

void to_json(nlohmann::ordered_json& j, const SequenceOutcome& outcome) {
    // ordered_json writes keys in the order of insertion, so the order of these lines is part of
    // the output.
    j = nlohmann::ordered_json::object();
    j["renames"] = outcome.renames;
    j["junk"] = outcome.junk;
    j["alreadyInPattern"] = outcome.already_in_pattern;
    j["collisions"] = outcome.collisions;
}

}  // namespace qvx
