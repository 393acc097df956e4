// The `HttpsClient` of the product, over libcurl: HTTPS only (also for redirects, at most
// five), the system's certificate store (or the file given, for tests), a connection time-out
// and a stall limit instead of a total time-out, so a slow but moving download of a large
// package is not cut off. One easy handle per call, so calls on several threads do not share
// anything.
#pragma once

#include <chrono>
#include <string>

#include "app/update/https_client.hpp"

namespace qvx::update {

struct CurlOptions {
    std::string user_agent = "Quonderavelix/1.7.2";
    // A PEM file of certificates to trust instead of the system's (tests only).
    std::string ca_file;
    std::chrono::seconds connect_timeout{30};
    // The transfer fails when fewer than `stall_bytes` arrive in `stall_time`.
    long stall_bytes = 1;
    std::chrono::seconds stall_time{60};
};

class CurlHttpsClient final : public HttpsClient {
  public:
    explicit CurlHttpsClient(CurlOptions options = {});
    std::expected<HttpsResponse, std::string> get(const std::string& url, std::size_t max_bytes,
                                                  const ChunkCallback& on_chunk) override;

  private:
    CurlOptions options_;
};

}  // namespace qvx::update
