#pragma once
// Test support: a private CA with a server certificate signed by it (`TestCertificates`), a
// loopback listener, and a TLS peer of the tests' own on 127.0.0.1 that answers every connection
// with one fixed HTTP response. Needs OpenSSL::SSL.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <initializer_list>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace velunor::http::testing {

// A private CA, written as PEM to `caFile` for a client to trust, and a certificate for `host`
// (with the subject names `altNames`) signed by it, loaded into a TLS server context.
class TestCertificates {
 public:
  explicit TestCertificates(const std::string& caFile, const std::string& host = "127.0.0.1",
                            const std::string& altNames = "IP:127.0.0.1,DNS:localhost") {
    caKey_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    key_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    ca_ = makeCert(caKey_, nullptr, caKey_, "velunor test CA",
                   {{NID_basic_constraints, "critical,CA:TRUE"}, {NID_key_usage, "critical,keyCertSign,cRLSign"}});
    cert_ = makeCert(key_, ca_, caKey_, host.c_str(),
                     {{NID_basic_constraints, "critical,CA:FALSE"},
                      {NID_subject_alt_name, altNames.c_str()},
                      {NID_ext_key_usage, "serverAuth"}});
    FILE* f = std::fopen(caFile.c_str(), "w");
    const bool written = f && PEM_write_X509(f, ca_);
    if (f) std::fclose(f);
    if (!written) throw std::runtime_error("cannot write " + caFile);
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, cert_);
    SSL_CTX_use_PrivateKey(ctx_, key_);
  }
  ~TestCertificates() {
    SSL_CTX_free(ctx_);
    X509_free(cert_);
    X509_free(ca_);
    EVP_PKEY_free(key_);
    EVP_PKEY_free(caKey_);
  }
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  SSL_CTX* serverContext() const { return ctx_; }

 private:
  static X509* makeCert(EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, const char* cn,
                        std::initializer_list<std::pair<int, const char*>> extensions) {
    X509* c = X509_new();
    X509_set_version(c, 2);
    static std::atomic<long> serial{1};
    ASN1_INTEGER_set(X509_get_serialNumber(c), serial++);
    X509_gmtime_adj(X509_getm_notBefore(c), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c), 86400);
    X509_set_pubkey(c, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(c), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509_set_issuer_name(c, X509_get_subject_name(issuer ? issuer : c));
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, issuer ? issuer : c, c, nullptr, nullptr, 0);
    for (const auto& [nid, value] : extensions) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
      X509_add_ext(c, ext, -1);
      X509_EXTENSION_free(ext);
    }
    X509_sign(c, issuerKey, EVP_sha256());
    return c;
  }

  EVP_PKEY* caKey_ = nullptr;
  EVP_PKEY* key_ = nullptr;
  X509* ca_ = nullptr;
  X509* cert_ = nullptr;
  SSL_CTX* ctx_ = nullptr;
};

// A listening TCP socket on `address` (an IPv4 address) at a free port, which is stored in `port`.
inline int listenOnLoopback(int& port, const char* address = "127.0.0.1", int backlog = 8) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  socklen_t len = sizeof a;
  if (fd < 0 || ::inet_pton(AF_INET, address, &a.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error(std::string("cannot listen on ") + address);
  }
  port = ntohs(a.sin_port);
  return fd;
}

class TlsPeer {
 public:
  // `caFile` receives the CA certificate; the peer answers 200 with `body`.
  TlsPeer(std::string caFile, std::string body = "tls ok")
      : caFile_(std::move(caFile)), body_(std::move(body)), certs_(caFile_), fd_(listenOnLoopback(port_)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~TlsPeer() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);  // wakes accept
    thread_.join();
    ::close(fd_);
  }
  TlsPeer(const TlsPeer&) = delete;
  TlsPeer& operator=(const TlsPeer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& host = "127.0.0.1") const {
    return "https://" + host + ":" + std::to_string(port_) + "/";
  }
  const std::string& caFile() const { return caFile_; }

 private:
  void serve() {
    while (!stopping_) {
      int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      SSL* ssl = SSL_new(certs_.serverContext());
      SSL_set_fd(ssl, conn);
      // A client that refuses the certificate ends the handshake; that is the refusal tested.
      if (SSL_accept(ssl) == 1) {
        std::string request;
        char buf[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
          int n = SSL_read(ssl, buf, sizeof buf);
          if (n <= 0) break;
          request.append(buf, static_cast<size_t>(n));
        }
        std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: " +
                            std::to_string(body_.size()) + "\r\n\r\n" + body_;
        SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
        SSL_shutdown(ssl);
      }
      SSL_free(ssl);
      ::close(conn);
    }
  }

  std::string caFile_;
  std::string body_;
  TestCertificates certs_;
  int port_ = 0;
  int fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace velunor::http::testing
