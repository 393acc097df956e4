/*
 * Turns the text of a request head into a `Request` and writes response heads, working on strings
 * with no socket in sight. `parse_request_head` checks the request line, then the header fields,
 * and returns a reason at the first fault. It decodes the path but leaves the query raw, so
 * `query_param` can split on "&" and "=" before decoding the one value asked for. `body_length`
 * reads the header map afterwards and relies on its names being lower-cased.
 */
#include "platform/host/http/http_message.hpp"

#include <charconv>

#include <fmt/format.h>

#include "platform/hex_digit.hpp"

namespace qvx::host::http {

namespace {

// Changes ASCII letters only, whatever the locale, and leaves other bytes as they are.
std::string lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The result points into the caller's text, which must outlive it.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool is_token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

// The lookup is exact: `header("Host")` finds nothing, `header("host")` does.
std::optional<std::string> Request::header(std::string_view lower_name) const {
    const auto it = headers.find(std::string(lower_name));
    if (it == headers.end())
        return std::nullopt;
    return it->second;
}

std::expected<std::string, std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Two characters must follow the "%". In "/a%2" the size is 4 and i is 2, so 4 >= 4
        // refuses it; in "%41" i is 0, 2 < 3, and the result is 4 * 16 + 1 = 65, "A".
        if (i + 2 >= text.size())
            return std::unexpected(std::string("a truncated escape"));
        const int hi = hex_digit(text[i + 1]);
        const int lo = hex_digit(text[i + 2]);
        if (hi < 0 || lo < 0)
            return std::unexpected(std::string("a malformed escape"));
        const char c = static_cast<char>(hi * 16 + lo);
        if (c == '\0')
            return std::unexpected(std::string("an escaped NUL"));
        out += c;
        // Together with the loop's own step this passes the whole escape, so decoded text is not
        // decoded again: "%2541" becomes "%41".
        i += 2;
    }
    return out;
}

std::expected<Request, std::string> parse_request_head(std::string_view head) {
    Request request;
    const auto line_end = head.find("\r\n");
    const std::string_view line = head.substr(0, line_end);
    const auto sp1 = line.find(' ');
    // The line must hold exactly two blanks. Without a first blank, `sp2` becomes npos as well,
    // and a third blank fails the last test below.
    const auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp1 == std::string_view::npos || sp2 == std::string_view::npos ||
        line.find(' ', sp2 + 1) != std::string_view::npos)
        return std::unexpected(std::string("a malformed request line"));
    const std::string_view method = line.substr(0, sp1);
    const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string_view version = line.substr(sp2 + 1);
    if (method.empty())
        return std::unexpected(std::string("an empty method"));
    for (char c : method)
        if (!is_token_char(c))
            return std::unexpected(std::string("a malformed method"));
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return std::unexpected(std::string("an unsupported HTTP version"));
    if (target.empty() || target.front() != '/')
        return std::unexpected(std::string("a target that is not a path"));
    // The cast matters where `char` is signed: bytes from 0x80 up would be negative and count as
    // control characters.
    for (char c : target)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
            return std::unexpected(std::string("a target with control characters"));
    request.method = std::string(method);
    request.target = std::string(target);
    const auto q = target.find('?');
    const std::string_view raw_path = target.substr(0, q);
    if (q != std::string_view::npos)
        request.query = std::string(target.substr(q + 1));
    // "?" and "#" are looked for in the raw text, before decoding. So "/a#b" gives "/a", while
    // "/a%23b" gives "/a#b".
    auto path = percent_decode(raw_path.substr(0, raw_path.find('#')));
    if (!path)
        return std::unexpected("a path with " + path.error());
    request.path = std::move(*path);

    std::string_view rest =
        line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
    while (!rest.empty()) {
        const auto end = rest.find("\r\n");
        const std::string_view field = rest.substr(0, end);
        // Moves on before the field is checked, so that `continue` cannot loop on the same line.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
        if (field.empty())
            continue;
        const auto colon = field.find(':');
        if (colon == std::string_view::npos || colon == 0)
            return std::unexpected(std::string("a malformed header"));
        const std::string_view name = field.substr(0, colon);
        // A blank is no token character, so "Name : x" is refused, and so is a continuation line,
        // which starts with one.
        for (char c : name)
            if (!is_token_char(c))
                return std::unexpected(std::string("a malformed header name"));
        const std::string_view value = trim(field.substr(colon + 1));
        for (char c : value)
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f)
                return std::unexpected(std::string("a header value with control characters"));
        // `emplace` leaves an existing entry alone, which is what keeps the first of repeated
        // headers; assigning through `[]` would keep the last.
        request.headers.emplace(lower(name), std::string(value));
    }
    return request;
}

std::optional<std::string> query_param(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        const auto eq = pair.find('=');
        // The name is compared undecoded. A pair without "=" is all name, and its value is the
        // empty string.
        if (pair.substr(0, eq) != name)
            continue;
        auto value =
            percent_decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
        // A bad escape in the first match ends the search; a later parameter of the same name is
        // not tried.
        if (!value)
            return std::nullopt;
        return *value;
    }
    return std::nullopt;
}

std::optional<std::size_t> body_length(const Request& request) {
    // Tested first, so a request that also has a Content-Length is still refused.
    if (request.header("transfer-encoding"))
        return std::nullopt;
    const auto value = request.header("content-length");
    if (!value)
        return 0;
    if (value->empty())
        return std::nullopt;
    std::size_t n = 0;
    const auto* first = value->data();
    const auto* last = first + value->size();
    const auto [ptr, ec] = std::from_chars(first, last, n);
    // `ptr != last` refuses "12x", and `from_chars` itself fails on "-1" and on overflow. A length
    // of exactly `kMaxBodyBytes` passes.
    if (ec != std::errc() || ptr != last || n > kMaxBodyBytes)
        return std::nullopt;
    return n;
}

// Names and values are written as given, so they must contain no line breaks, which would end the
// header line early.
std::string response_head(int status, std::string_view reason,
                          const std::vector<std::pair<std::string, std::string>>& headers,
                          std::optional<std::size_t> content_length) {
    std::string out = fmt::format("HTTP/1.1 {} {}\r\n", status, reason);
    for (const auto& [name, value] : headers)
        out += fmt::format("{}: {}\r\n", name, value);
    if (content_length)
        out += fmt::format("Content-Length: {}\r\n", *content_length);
    out += "\r\n";
    return out;
}

}  // namespace qvx::host::http
