// The updater's one door to the network: a GET of an HTTPS address into memory. Only "https"
// addresses are fetched and only redirects to "https" addresses are followed; an answer longer
// than the caller's limit is cut off with an error rather than held. Tests put a fake or a
// client pointed at a loopback server in its place. Implementations are safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvx::update {

struct HttpsResponse {
    long status = 0;  // the HTTP status of the last answer (after redirects)
    std::vector<std::uint8_t> body;
};

// Told the size of each piece as it arrives, and the whole length when the server gave it.
using ChunkCallback =
    std::function<void(std::size_t chunk_bytes, std::optional<std::uint64_t> total_bytes)>;

class HttpsClient {
  public:
    virtual ~HttpsClient() = default;
    // Fetches `url`. An answer of any status is a response; a refused address, a network
    // failure, a failed TLS check or a body over `max_bytes` is an error with its text.
    virtual std::expected<HttpsResponse, std::string> get(const std::string& url,
                                                          std::size_t max_bytes,
                                                          const ChunkCallback& on_chunk) = 0;
};

// True when `url` begins with "https://" (letter case ignored) and names a host.
bool is_https_url(std::string_view url);

}  // namespace qvx::update
