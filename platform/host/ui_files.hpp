// The interface files as a host serves them: a table of served paths ("/index.html",
// "/js/bridge.js") and their bytes, the lookup of a requested path with its fallbacks, and the
// MIME type of a served path. Every host serves the same table the same way. Plain functions
// over constant data; safe from any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qvx::host {

struct UiFile {
    std::string_view path;  // begins with "/"
    std::span<const unsigned char> bytes;
};

// The file served for a requested path (without query or fragment, percent-decoding already
// done by the caller): "/" and "" give "/index.html"; a path that is not in the table tries the
// path with ".html" added, then the path followed by "/index.html" (one "/" between them), then
// "/index.html". Absent only when the table has no "/index.html" either.
std::optional<UiFile> find_ui_file(std::span<const UiFile> files, std::string_view path);

// The MIME type of a served path, by its extension (letter case ignored), with "; charset=utf-8"
// for text types; "application/octet-stream" for an unknown extension.
std::string ui_mime_type(std::string_view path);

}  // namespace qvx::host
