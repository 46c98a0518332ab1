/*
 * Two scripted servers, one for SMTP and one for IMAP, bind their port in the constructor and then
 * answer clients one after another on a background thread. Each connection is a loop that reads a
 * line, records it, picks a branch by the command's verb and sends a fixed reply. The test thread
 * reads the recordings through accessors that share a mutex with the server thread. Destruction
 * raises stop_, which the polling loops notice within about 100 ms, and then joins the thread.
 */
#pragma once
// Test support of the mail tests and of the routes that check mail accounts: SMTP and IMAPS
// servers of a test's own on loopback addresses, with certificates of a private CA.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "net/http/tls_peer_test.hpp"

namespace velunor::tools::mailtest {

// A small SMTP server on a loopback address: one connection, scripted replies, everything recorded.
class SmtpPeer {
 public:
  enum class Mode { Normal, Silent, StartTls, RefuseAuth };
  // StartTls offers STARTTLS with a certificate for `address` from a CA written to `caFile`.
  explicit SmtpPeer(const char* address = "127.0.0.1", Mode mode = Mode::Normal, const std::string& caFile = "")
      : mode_(mode) {
    // Created before the thread starts, because talk() reads certs_ without taking the lock.
    if (mode == Mode::StartTls) certs_.emplace(caFile, address, std::string("IP:") + address);
    fd_ = http::testing::listenOnLoopback(port_, address, 4);
    // Started in the constructor body, not the initializer list: mu_, commands_ and data_ are
    // declared after thread_ and must be constructed before serve() touches them.
    thread_ = std::thread([this] { serve(); });
  }
  ~SmtpPeer() {
    // The flag goes up before the shutdown, so a loop woken by it already sees the stop.
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    // The descriptor may be closed only after the join, since serve() polls and accepts on it
    // until it returns.
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  // The index of the first command read over TLS (-1: none).
  int tlsFrom() {
    std::lock_guard lock(mu_);
    return tlsFrom_;
  }
  std::vector<std::string> commands() {
    std::lock_guard lock(mu_);
    return commands_;
  }
  std::string data() {
    std::lock_guard lock(mu_);
    return data_;
  }

 private:
  // A second client waits until talk() has finished with the first. That is why ssl_ can be a
  // plain member: this thread alone uses it.
  void serve() {
    pollfd p{fd_, POLLIN, 0};
    while (!stop_ && ::poll(&p, 1, 100) >= 0) {
      // A poll that times out leaves revents at 0, so the loop comes back to check stop_.
      if (!(p.revents & POLLIN)) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      talk(c);
      // Resetting to null matters for the next client: receive() and send() choose between TLS and
      // plain text by this pointer. It also cleans up after a failed handshake.
      if (ssl_) {
        SSL_shutdown(ssl_);
        SSL_free(ssl_);
        ssl_ = nullptr;
      }
      ::close(c);
    }
  }
  // Gives one line without its CR LF and leaves later bytes in buf, so commands sent in one packet
  // come out one by one. False means the client closed, reading failed or the peer is stopping.
  bool readLine(int c, std::string& buf, std::string& line) {
    while (true) {
      size_t end = buf.find("\r\n");
      if (end != std::string::npos) {
        line = buf.substr(0, end);
        buf.erase(0, end + 2);
        return true;
      }
      // Bytes OpenSSL has already decrypted are invisible to poll() on the socket; waiting there
      // while some are pending could stall a complete command.
      if (!ssl_ || SSL_pending(ssl_) == 0) {
        pollfd p{c, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) {
          if (stop_) return false;
          continue;
        }
      }
      char tmp[65536];
      ssize_t n = receive(c, tmp, sizeof tmp);
      if (n <= 0) return false;
      buf.append(tmp, static_cast<size_t>(n));
    }
  }
  // "RCPT TO:<local@domain>" (or MAIL FROM): nothing but an address between the brackets.
  static bool wellFormedPath(const std::string& line) {
    size_t lt = line.find(":<");
    if (lt == std::string::npos || line.back() != '>') return false;
    std::string addr = line.substr(lt + 2, line.size() - lt - 3);
    return addr.find_first_of(" <>\"(),;") == std::string::npos && addr.find('@') != std::string::npos;
  }
  ssize_t receive(int c, char* buf, size_t size) {
    return ssl_ ? SSL_read(ssl_, buf, static_cast<int>(size)) : ::read(c, buf, size);
  }
  void send(int c, std::string_view s) {
    if (ssl_) {
      SSL_write(ssl_, s.data(), static_cast<int>(s.size()));
    } else {
      (void)!::write(c, s.data(), s.size());
    }
  }
  void talk(int c) {
    if (mode_ == Mode::Silent) {
      std::string buf, line;
      readLine(c, buf, line);  // never answers; waits until the client leaves
      return;
    }
    send(c, "220 peer ready\r\n");
    std::string buf, line;
    while (readLine(c, buf, line)) {
      {
        std::lock_guard lock(mu_);
        // Recorded before any branch runs, so refused commands show up in commands() too.
        commands_.push_back(line);
      }
      std::string verb = base::toUpperAscii(line.substr(0, line.find(' ')));
      if (verb == "EHLO" && mode_ == Mode::StartTls && !ssl_) {
        // Before the handshake STARTTLS is the sole extension offered. Once ssl_ is set, a new
        // EHLO falls through to the later branch and is offered AUTH PLAIN.
        send(c, "250-peer\r\n250 STARTTLS\r\n");
      } else if (verb == "STARTTLS" && mode_ == Mode::StartTls) {
        // This reply must leave before ssl_ is set, because send() encrypts from that moment on.
        send(c, "220 go ahead\r\n");
        ssl_ = SSL_new(certs_->serverContext());
        SSL_set_fd(ssl_, c);
        if (SSL_accept(ssl_) != 1) return;
        // Plain text that arrived along with STARTTLS is dropped, so it can't be counted as a
        // command read over TLS.
        buf.clear();
        std::lock_guard lock(mu_);
        // After EHLO and STARTTLS two commands are recorded, so the first encrypted one will have
        // index 2.
        tlsFrom_ = static_cast<int>(commands_.size());
      } else if (verb == "EHLO") {
        send(c, "250-peer\r\n250 AUTH PLAIN\r\n");
      } else if (verb == "AUTH" && mode_ == Mode::RefuseAuth) {
        send(c, "535 5.7.8 Username and Password not accepted\r\n");
      } else if (verb == "AUTH" && line.find(' ', 5) == std::string::npos) {
        // "AUTH PLAIN" has no space from index 5 on, so the credentials were not sent along and
        // are asked for. They are appended to the recorded command, which then reads the same as
        // the one-line form.
        send(c, "334 \r\n");
        if (!readLine(c, buf, line)) return;
        std::lock_guard lock(mu_);
        commands_.back() += " " + line;
        send(c, "235 ok\r\n");
      } else if (verb == "AUTH") {
        send(c, "235 ok\r\n");
      } else if (verb == "DATA") {
        send(c, "354 go\r\n");
        std::string body;
        while (true) {
          // With "Hi\r\n.\r\n" in buf, end is 2: the body keeps "Hi\r\n" and 7 bytes are erased,
          // leaving whatever follows for readLine().
          size_t end = buf.find("\r\n.\r\n");
          if (end != std::string::npos) {
            body = buf.substr(0, end + 2);
            buf.erase(0, end + 5);
            break;
          }
          char tmp[65536];
          ssize_t n = receive(c, tmp, sizeof tmp);
          if (n <= 0) return;
          buf.append(tmp, static_cast<size_t>(n));
        }
        std::lock_guard lock(mu_);
        // SMTP senders double a dot that starts a line; this turns it back into one.
        data_ = base::replaceAll(body, "\r\n..", "\r\n.");
        send(c, "250 queued\r\n");
      } else if ((verb == "RCPT" || verb == "MAIL") && !wellFormedPath(line)) {
        send(c, "501 5.1.3 Bad address syntax\r\n");
      } else if (verb == "QUIT") {
        send(c, "221 bye\r\n");
        return;
      } else {
        send(c, "250 ok\r\n");
      }
    }
  }

  Mode mode_;
  // Engaged in StartTls mode only, the one mode whose branch dereferences it.
  std::optional<http::testing::TestCertificates> certs_;
  SSL* ssl_ = nullptr;
  int tlsFrom_ = -1;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Guards tlsFrom_, commands_ and data_.
  std::mutex mu_;
  std::vector<std::string> commands_;
  std::string data_;
};

// A message as FETCH returns it. The flags go between parentheses and the date between quotes, but
// the envelope is inserted as it stands, so it must be complete IMAP syntax with its own
// parentheses.
struct Stored {
  std::string flags, date, envelope, body;
};

// Speaks TLS from the first byte. Words in the command steer the outcome: a LOGIN containing
// "wrong" is refused, and a SEARCH containing "nothing" finds no messages.
class ImapPeer {
 public:
  enum class Mode { Normal, Silent, BadCharset };
  ImapPeer(std::string caFile, Mode mode = Mode::Normal) : mode_(mode), certs_(caFile) {
    fd_ = http::testing::listenOnLoopback(port_, "127.0.0.1", 4);
    thread_ = std::thread([this] { serve(); });
  }
  ~ImapPeer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  std::vector<std::string> commands() {
    std::lock_guard lock(mu_);
    return commands_;
  }
  // Read by the server thread without the lock, so fill it before a client connects. Message
  // number 1 is element 0.
  std::vector<Stored> messages;

 private:
  void serve() {
    pollfd p{fd_, POLLIN, 0};
    while (!stop_ && ::poll(&p, 1, 100) >= 0) {
      if (!(p.revents & POLLIN)) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      SSL* ssl = SSL_new(certs_.serverContext());
      SSL_set_fd(ssl, c);
      // A client that rejects the certificate never reaches talk(), so it leaves no commands
      // recorded.
      if (SSL_accept(ssl) == 1) talk(ssl, c);
      SSL_shutdown(ssl);
      SSL_free(ssl);
      ::close(c);
    }
  }
  bool readLine(SSL* ssl, int c, std::string& line) {
    while (true) {
      size_t end = buf_.find("\r\n");
      if (end != std::string::npos) {
        line = buf_.substr(0, end);
        buf_.erase(0, end + 2);
        return true;
      }
      if (SSL_pending(ssl) == 0) {
        pollfd p{c, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) {
          if (stop_) return false;
          continue;
        }
      }
      char tmp[4096];
      int n = SSL_read(ssl, tmp, sizeof tmp);
      if (n <= 0) return false;
      buf_.append(tmp, static_cast<size_t>(n));
    }
  }
  void send(SSL* ssl, const std::string& s) { SSL_write(ssl, s.data(), static_cast<int>(s.size())); }
  void talk(SSL* ssl, int c) {
    // buf_ outlives a connection, so bytes left by an earlier client are discarded here.
    buf_.clear();
    // The handshake is already complete here, so the client is connected and waits for a greeting
    // that doesn't come.
    if (mode_ == Mode::Silent) {
      std::string line;
      readLine(ssl, c, line);
      return;
    }
    send(ssl, "* OK test IMAP ready\r\n");
    std::string line;
    while (readLine(ssl, c, line)) {
      std::string cmd = line;
      // A literal: go ahead, take its bytes, then the rest of the line.
      while (base::endsWith(cmd, "}") && cmd.rfind('{') != std::string::npos) {
        // For a line ending in "{5}", n is 5 and the next 5 bytes are data, even if they contain
        // line breaks. The remaining text may end in another literal, hence the loop.
        size_t n = std::stoul(cmd.substr(cmd.rfind('{') + 1));
        send(ssl, "+ go ahead\r\n");
        while (buf_.size() < n) {
          char tmp[4096];
          int got = SSL_read(ssl, tmp, sizeof tmp);
          if (got <= 0) return;
          buf_.append(tmp, static_cast<size_t>(got));
        }
        cmd += "\r\n" + buf_.substr(0, n);
        buf_.erase(0, n);
        std::string rest;
        if (!readLine(ssl, c, rest)) return;
        cmd += rest;
      }
      {
        std::lock_guard lock(mu_);
        commands_.push_back(cmd);
      }
      auto sp = cmd.find(' ');
      std::string tag = cmd.substr(0, sp);
      // Without a space sp is npos and sp + 1 wraps to 0, so the whole line serves as both tag and
      // command.
      std::string rest = cmd.substr(sp + 1);
      std::string verb = base::toUpperAscii(rest.substr(0, rest.find(' ')));
      if (verb == "LOGIN") {
        send(ssl, base::contains(rest, "wrong") ? tag + " NO [AUTHENTICATIONFAILED] Invalid credentials\r\n"
                                                : tag + " OK logged in\r\n");
      } else if (verb == "EXAMINE" || verb == "SELECT") {
        send(ssl, "* " + std::to_string(messages.size()) + " EXISTS\r\n" + tag + " OK done\r\n");
      } else if (verb == "SEARCH") {
        // Only searches naming UTF-8 are refused, so a retry without that charset gets its hits.
        if (mode_ == Mode::BadCharset && base::contains(rest, "UTF-8")) {
          send(ssl, tag + " NO [BADCHARSET (US-ASCII)] unsupported\r\n");
          continue;
        }
        std::string hits;
        if (!base::contains(rest, "nothing")) {
          for (size_t k = 1; k <= messages.size(); ++k) hits += " " + std::to_string(k);
        }
        send(ssl, "* SEARCH" + hits + "\r\n" + tag + " OK done\r\n");
      } else if (verb == "FETCH") {
        // "FETCH 1,3 (...)" has its next space at 9, and 3 characters from index 6 give "1,3". The
        // numbers must lie between 1 and messages.size().
        std::string set = rest.substr(6, rest.find(' ', 6) - 6);
        for (const auto& n : base::split(set, ",")) {
          size_t k = std::stoul(n);
          const Stored& m = messages[k - 1];
          // UIDs start at 101, so a client that confuses them with sequence numbers is noticed.
          // The literal's count must equal the body's byte length, or the client misreads what
          // follows.
          send(ssl, "* " + n + " FETCH (UID " + std::to_string(100 + k) + " FLAGS (" + m.flags + ") INTERNALDATE \"" +
                        m.date + "\" ENVELOPE " + m.envelope + " BODY[]<0> {" + std::to_string(m.body.size()) +
                        "}\r\n" + m.body + ")\r\n");
        }
        send(ssl, tag + " OK done\r\n");
      } else if (verb == "LOGOUT") {
        send(ssl, "* BYE\r\n" + tag + " OK bye\r\n");
        return;
      } else {
        send(ssl, tag + " BAD unknown\r\n");
      }
    }
  }

  Mode mode_;
  http::testing::TestCertificates certs_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> commands_;
  // Used by the server thread alone, hence outside mu_.
  std::string buf_;
};

}  // namespace velunor::tools::mailtest
