// For tests: an HTTPS server on 127.0.0.1 (a port the system picks), over OpenSSL, with a
// certificate for 127.0.0.1 made at start and written to a PEM file that the client is told to
// trust. Each request is answered by the test's route function (one request per connection);
// requests are counted. Serves until destroyed; never reaches beyond the loopback address.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/temp_dir.hpp"

namespace qvx::update::testing_support {

struct TlsResponse {
    int status = 200;
    std::string body;
    // Sent as given, after the Content-Length and Connection lines that the server writes itself.
    std::vector<std::string> headers;  // "Name: value"
};

// One background thread accepts connections and answers them one after another. The route function
// runs on that thread while the test body goes on, so state that both of them touch needs its own
// locking.
class TlsServer {
  public:
    using Route = std::function<TlsResponse(const std::string& path)>;

    // The order matters: the context needs the certificate and key, and the thread needs the
    // context and the listening socket, so it starts last. The socket listens before the
    // constructor returns, so a client can connect at once.
    explicit TlsServer(Route route) : route_(std::move(route)) {
        // A client that hangs up mid-answer must not end the test binary.
        ::signal(SIGPIPE, SIG_IGN);
        make_certificate();
        ctx_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(ctx_, cert_);
        SSL_CTX_use_PrivateKey(ctx_, key_);

        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system choose a free port; getsockname then reads back which one it was.
        address.sin_port = 0;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 16);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }

    // Joins before freeing anything, as the thread uses the socket and the context. An idle server
    // notices `stop_` within about 50 ms; a connection in progress is finished first.
    ~TlsServer() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
        SSL_CTX_free(ctx_);
        X509_free(cert_);
        EVP_PKEY_free(key_);
    }

    std::string url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(port_) + path;
    }
    int port() const { return port_; }
    std::string ca_file() const { return (dir_.path() / "ca.pem").string(); }
    // Returns a copy made under the lock, since the server thread may be adding a path.
    std::vector<std::string> paths() const {
        std::lock_guard lock(mutex_);
        return paths_;
    }

  private:
    // The certificate is signed with its own key and names itself as issuer, so the one PEM file
    // is all a client has to trust.
    void make_certificate() {
        key_ = EVP_EC_gen("P-256");
        cert_ = X509_new();
        // X.509 counts versions from zero: 2 means version 3, the one that allows extensions.
        X509_set_version(cert_, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert_), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert_), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert_), 24 * 3600);
        X509_set_pubkey(cert_, key_);
        X509_NAME* name = X509_get_subject_name(cert_);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        X509_set_issuer_name(cert_, name);
        X509V3_CTX v3;
        X509V3_set_ctx_nodb(&v3);
        X509V3_set_ctx(&v3, cert_, cert_, nullptr, nullptr, 0);
        // Clients match an IP address against the subject alternative name, so the common name
        // alone would not do.
        for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                                  std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
            X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
            X509_add_ext(cert_, ext, -1);
            // X509_add_ext stores a copy, so the extension made here still has to be freed.
            X509_EXTENSION_free(ext);
        }
        // Signing comes after every other change because the signature covers all the fields set
        // above.
        X509_sign(cert_, key_, EVP_sha256());
        FILE* out = std::fopen(ca_file().c_str(), "w");
        PEM_write_X509(out, cert_);
        std::fclose(out);
    }

    void serve() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            // The short wait lets the loop look at `stop_` again; a plain blocking accept could
            // keep the destructor waiting for good.
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            answer(fd);
            ::close(fd);
        }
    }

    // If the handshake fails, as when the client does not trust the certificate, no path is
    // recorded and the route is not called. The descriptor stays open for serve to close.
    void answer(int fd) {
        timeval limit{5, 0};  // a client that stops talking does not hang the test
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        SSL* ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const int n = SSL_read(ssl, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            // In "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, so the path is the 6 characters
            // from 4 on, query included.
            const auto first = request.find(' ');
            const auto second = request.find(' ', first + 1);
            if (first != std::string::npos && second != std::string::npos) {
                const std::string path = request.substr(first + 1, second - first - 1);
                {
                    // The lock ends before the route runs, so a route may call paths() without a
                    // deadlock.
                    std::lock_guard lock(mutex_);
                    paths_.push_back(path);
                }
                const TlsResponse response = route_(path);
                std::string out = "HTTP/1.1 " + std::to_string(response.status) + " X\r\n" +
                                  "Content-Length: " + std::to_string(response.body.size()) +
                                  "\r\nConnection: close\r\n";
                for (const auto& header : response.headers)
                    out += header + "\r\n";
                out += "\r\n" + response.body;
                std::size_t done = 0;
                while (done < out.size()) {
                    const int n =
                        SSL_write(ssl, out.data() + done, static_cast<int>(out.size() - done));
                    // A client that hangs up early ends the loop, and the rest of the answer is
                    // dropped.
                    if (n <= 0)
                        break;
                    done += static_cast<std::size_t>(n);
                }
            }
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        // OpenSSL queues errors per thread; clearing them keeps this connection's failures out of
        // the next one.
        ERR_clear_error();
    }

    qvx::testing_support::TempDir dir_;
    Route route_;
    EVP_PKEY* key_ = nullptr;
    X509* cert_ = nullptr;
    SSL_CTX* ctx_ = nullptr;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> paths_;
    // Must be joined before it is destroyed, or the program terminates; the destructor sees to
    // that.
    std::thread thread_;
};

}  // namespace qvx::update::testing_support
