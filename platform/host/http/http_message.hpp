// The small part of HTTP/1.1 that the test host speaks: reading a request head (request line
// and headers, no continuation lines), percent-decoding a path, splitting a query, and writing
// a complete response head. Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qvx::host::http {

// The largest request head read, and the largest body accepted.
inline constexpr std::size_t kMaxHeadBytes = 64 * 1024;
inline constexpr std::size_t kMaxBodyBytes = 64 * 1024 * 1024;

struct Request {
    std::string method;  // "GET", "POST", ...
    std::string target;  // as sent: path and query
    std::string path;    // the target's path, percent-decoded
    std::string query;   // the part after "?", undecoded, without the "?"
    // Header names lower-cased; a repeated header keeps its first value.
    std::map<std::string, std::string> headers;

    // The header's value, or absent.
    std::optional<std::string> header(std::string_view lower_name) const;
};

// Reads a request head: everything before the blank line that ends it (the "\r\n\r\n" itself
// not included). Fails with a short reason for anything that is not a well-formed HTTP/1.0 or
// HTTP/1.1 request head, or whose target is not an origin-form path ("/...").
std::expected<Request, std::string> parse_request_head(std::string_view head);

// Decodes "%XX" escapes; fails on a malformed escape or a decoded NUL.
std::expected<std::string, std::string> percent_decode(std::string_view text);

// The value of one query parameter (first occurrence), percent-decoded ("+" stays "+").
std::optional<std::string> query_param(std::string_view query, std::string_view name);

// The content length a request announces: 0 without the header; absent when the value is not a
// decimal number, is larger than `kMaxBodyBytes`, or the request uses a transfer encoding.
std::optional<std::size_t> body_length(const Request& request);

// A response head: the status line, the headers given, "Content-Length" when `content_length`
// is present, and the blank line.
std::string response_head(int status, std::string_view reason,
                          const std::vector<std::pair<std::string, std::string>>& headers,
                          std::optional<std::size_t> content_length);

}  // namespace qvx::host::http
