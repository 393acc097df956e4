/*
 * Fetches one address into memory with libcurl. `get` refuses anything that is not HTTPS, sets up
 * a fresh easy handle and runs it to the end on the calling thread. While it runs, libcurl hands
 * each piece to `on_data`, which appends it to the `Transfer` on `get`'s stack and tells the
 * caller's callback. A body that outgrows the limit is noted in that shared `Transfer`, because
 * libcurl's own result code would not say why the transfer stopped.
 */
#include "app/update/curl_https_client.hpp"

#include <curl/curl.h>

#include <fmt/format.h>
#include <memory>
#include <mutex>

namespace qvx::update {

namespace {

void global_init() {
    // Not safe to run twice at once in every libcurl build, so once per process.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
    std::size_t max_bytes = 0;
    const ChunkCallback* on_chunk = nullptr;
    CURL* handle = nullptr;
    std::vector<std::uint8_t> body;
    bool too_large = false;
};

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    // `body` never grows past `max_bytes`, so the subtraction cannot wrap. With a limit of 100000
    // and 90000 bytes held, a piece of 10000 is taken and one of 10001 stops the transfer.
    if (bytes > transfer->max_bytes - transfer->body.size()) {
        transfer->too_large = true;
        return 0;  // aborts the transfer
    }
    // libcurl reports -1 when the server announced no length; `total` then stays empty and nothing
    // is reserved.
    curl_off_t length = -1;
    std::optional<std::uint64_t> total;
    if (curl_easy_getinfo(transfer->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) ==
            CURLE_OK &&
        length >= 0)
        total = static_cast<std::uint64_t>(length);
    // A package is held whole: one allocation of its announced size rather than doublings.
    if (transfer->body.empty() && total && *total <= transfer->max_bytes)
        transfer->body.reserve(static_cast<std::size_t>(*total));
    transfer->body.insert(transfer->body.end(), data, data + bytes);
    if (transfer->on_chunk && *transfer->on_chunk)
        (*transfer->on_chunk)(bytes, total);
    return bytes;
}

}  // namespace

CurlHttpsClient::CurlHttpsClient(CurlOptions options) : options_(std::move(options)) {
    // libcurl's global set-up has to come before the first easy handle, and `get` needs a
    // constructed client.
    global_init();
}

std::expected<HttpsResponse, std::string> CurlHttpsClient::get(const std::string& url,
                                                               std::size_t max_bytes,
                                                               const ChunkCallback& on_chunk) {
    if (!is_https_url(url))
        return std::unexpected(fmt::format("refused to fetch {}: not an HTTPS address", url));
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(),
                                                               &curl_easy_cleanup);
    if (!handle)
        return std::unexpected(std::string("the network library could not start"));
    CURL* h = handle.get();
    // libcurl keeps plain pointers to `transfer` and `error`, so both must live until
    // `curl_easy_perform` has returned.
    Transfer transfer{.max_bytes = max_bytes, .on_chunk = &on_chunk, .handle = h};
    char error[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    // `is_https_url` sees only the first address; this option holds redirect targets to the same
    // rule.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options_.ca_file.empty())
        curl_easy_setopt(h, CURLOPT_CAINFO, options_.ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_USERAGENT, options_.user_agent.c_str());
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    // Keeps libcurl from using signals for its time-outs, which would be unsafe in a process with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT,
                     static_cast<long>(options_.connect_timeout.count()));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, options_.stall_bytes);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options_.stall_time.count()));
    // Ends the transfer early when the announced length is over the limit; `on_data` catches
    // bodies whose length was not announced.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_bytes));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_data);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);

    const CURLcode code = curl_easy_perform(h);
    // Tested before the general failure, since a stop by `on_data` also gives a code other than
    // `CURLE_OK`.
    if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED)
        return std::unexpected(
            fmt::format("the answer from {} is larger than {} bytes", url, max_bytes));
    if (code != CURLE_OK) {
        // The buffer stays empty when libcurl has no detailed text, so the code's general text
        // stands in.
        const std::string reason = error[0] ? std::string(error) : curl_easy_strerror(code);
        return std::unexpected(fmt::format("could not fetch {}: {}", url, reason));
    }
    HttpsResponse response;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    response.body = std::move(transfer.body);
    return response;
}

}  // namespace qvx::update
