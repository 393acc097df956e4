/*
 * Resolves a request by trying a fixed series of whole paths against the table, and picks a MIME
 * type from the last extension in a path. Path matching is case-sensitive, extension matching is
 * not. The type has to be asked for the served path rather than the requested one: "/about" has no
 * extension, while the entry it falls back to, "/about.html", does.
 */
#include "platform/host/ui_files.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace qvx::host {

namespace {

// The first entry wins when a path is listed twice. The copy still views the table's path and
// bytes, so those must outlive it.
std::optional<UiFile> exact(std::span<const UiFile> files, std::string_view path) {
    for (const auto& file : files)
        if (file.path == path)
            return file;
    return std::nullopt;
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

std::optional<UiFile> find_ui_file(std::span<const UiFile> files, std::string_view path) {
    if (path.empty() || path == "/")
        return exact(files, "/index.html");
    std::string wanted(path);
    // The empty path has already returned, so front() is valid here.
    if (wanted.front() != '/')
        wanted.insert(wanted.begin(), '/');
    if (auto file = exact(files, wanted))
        return file;
    // Added even after an existing extension: "/guide.html" tries "/guide.html.html".
    if (auto file = exact(files, wanted + ".html"))
        return file;
    std::string folder = wanted;
    if (folder.back() != '/')
        folder += '/';
    if (auto file = exact(files, folder + "index.html"))
        return file;
    // A missing script or picture ends here too, so the caller gets a page rather than an absence.
    return exact(files, "/index.html");
}

std::string ui_mime_type(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes{{
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".json", "application/json; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".txt", "text/plain; charset=utf-8"},
    }};
    const auto slash = path.rfind('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // Searched in the last segment only, so the dot in "/a.b/c" doesn't count.
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return "application/octet-stream";
    const std::string ext = lower_ascii(name.substr(dot));
    for (const auto& [e, type] : kTypes)
        if (e == ext)
            return std::string(type);
    return "application/octet-stream";
}

}  // namespace qvx::host
