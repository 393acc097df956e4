#include "app/download/conversion_note.hpp"

#include <nlohmann/json.hpp>

#include <system_error>

#include "platform/fs.hpp"
#include "platform/fs_own.hpp"
#include "qvx-core/names.hpp"
#include "qvx-core/source_note.hpp"

namespace qvx::download {

namespace {

constexpr std::uint64_t kMaxNoteBytes = 64ull << 20;

std::string jpeg_of(const std::string& heic_name) {
    const auto dot = find_extension(heic_name);
    return heic_name.substr(0, dot.value_or(heic_name.size())) + ".jpg";
}

}  // namespace

std::filesystem::path conversion_note_path(const std::filesystem::path& log_dir) {
    std::filesystem::path logs = log_dir;
    if (!logs.has_filename())
        logs = logs.parent_path();
    return logs.parent_path() / "download-conversion.json";
}

bool write_conversion_note(const std::filesystem::path& note, const std::string& destination,
                           const std::vector<std::string>& heic_names) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["destination"] = destination;
    json["photos"] = heic_names;
    std::error_code ec;
    std::filesystem::create_directories(note.parent_path(), ec);
    // Names are bytes: the text keeps any that are not valid UTF-8 as they are.
    const std::string text =
        json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::ignore);
    std::filesystem::path temporary = note;
    temporary += ".tmp";
    return fs::write_own_file_atomically(note, temporary, text).has_value();
}

void clear_conversion_note(const std::filesystem::path& note) {
    (void)fs::unlink_file(note);
    (void)fs::sync_path(note.parent_path());
}

std::optional<CutConversion> take_cut_conversion(const std::filesystem::path& note) {
    const auto text = fs::read_own_file(note, kMaxNoteBytes);
    if (!text)
        return std::nullopt;
    std::optional<CutConversion> cut;
    const auto json = nlohmann::json::parse(*text, nullptr, false);
    if (json.is_object() && json.contains("destination") && json["destination"].is_string() &&
        json.contains("photos") && json["photos"].is_array()) {
        CutConversion found;
        found.destination = json["destination"].get<std::string>();
        const std::filesystem::path folder(found.destination);
        for (const auto& photo : json["photos"]) {
            if (!photo.is_string())
                continue;
            const std::string name = photo.get<std::string>();
            // Only a plain name of the folder counts: the note is ours, but never leads outside.
            if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
                continue;
            // Its JPEG is the one that names it (see source_note.hpp), not any file of that
            // name: a photo whose JPEG was not made yet stays HEIC.
            const auto heic = fs::stat(folder / name, false);
            if (!heic || heic->type != fs::FileType::regular)
                continue;
            const auto note = read_source_note(folder / jpeg_of(name));
            if (!note || note->name != name || note->size != heic->size)
                ++found.stay_heic;
        }
        if (found.stay_heic > 0)
            cut = std::move(found);
    }
    clear_conversion_note(note);
    return cut;
}

}  // namespace qvx::download
