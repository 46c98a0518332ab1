// The client over libcurl. Each request drives an easy handle with a multi handle of its own, so
// that the caller's context can wake the wait at once and abort a stalled transfer. The pair is
// kept after the request, and with it the multi handle's kept-alive connections: the next request
// to the same host takes a kept pair and reuses its connection.
#include "net/http/client.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>

#include "base/text.hpp"
#include "net/http/client_common.hpp"
#include "net/http/status.hpp"
#include "net/http/url.hpp"

namespace velunor::http {

namespace {

// Both the constructor and stream call this; call_once makes concurrent callers wait until the one
// initialisation has finished.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view trimHeaderSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Wakes a multi handle's wait from the context's cancelling thread, as long as the handle lives.
struct Waker {
  // Guards multi, which stream sets to null once the request is over, because the multi handle
  // lives on in the cache.
  std::mutex mu;
  CURLM* multi = nullptr;
};

// What libcurl's callbacks share with stream through their user pointer. A callback can only tell
// libcurl to go on or abort, so the reason for an abort is left here and stream reads it after the
// loop. It holds references to stream's arguments and lives on its stack.
struct Transfer {
  const base::Context& ctx;
  const Client::HeadCallback& onHead;
  const Client::ChunkCallback& onChunk;
  Body* upload = nullptr;
  bool follow = false;

  ResponseHead head;
  std::vector<Header::Field> fields;  // of the head being read
  bool inHead = false;
  bool delivered = false;
  bool stopped = false;  // a callback asked to stop
  std::exception_ptr thrown;
  std::optional<base::Error> uploadError;

  bool deliver() {
    // Set before the callback runs, so that the head is not handed over twice even if onHead
    // throws.
    delivered = true;
    // HTTP/2 replies carry no reason text, so the standard one is filled in: 200 gives "200 OK". A
    // code without a known text leaves status as the bare number.
    if (head.reason.empty()) head.reason = std::string(statusText(head.statusCode));
    head.status = head.reason.empty() ? std::to_string(head.statusCode)
                                      : fmt::format("{} {}", head.statusCode, head.reason);
    try {
      if (onHead && !onHead(head)) stopped = true;
    } catch (...) {
      thrown = std::current_exception();
    }
    return !stopped && !thrown;
  }
};

// libcurl passes one header line per call and takes a return value other than n as an order to
// abort. The head is assembled in t and delivered at the blank line that ends it.
size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (t->delivered) return n;  // trailers
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (base::startsWith(line, "HTTP/")) {
    // Each status line starts afresh, so fields of an interim reply or a followed redirect do not
    // leak into the final head.
    t->head = ResponseHead{};
    t->fields.clear();
    t->inHead = true;
    // "HTTP/1.1 404 Not Found" splits into proto "HTTP/1.1", code 404 and reason "Not Found".
    auto sp = line.find(' ');
    t->head.proto.assign(line.substr(0, sp));
    std::string_view rest = sp == std::string_view::npos ? std::string_view{} : trimHeaderSpace(line.substr(sp + 1));
    int code = 0;
    size_t i = 0;
    // Stopping after three digits also keeps code from overflowing on a long run of digits.
    for (; i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9'; i++) code = code * 10 + (rest[i] - '0');
    t->head.statusCode = code;
    t->head.reason.assign(trimHeaderSpace(rest.substr(i)));
    return n;
  }
  if (!t->inHead) return n;
  if (line.empty()) {
    t->inHead = false;
    // Fields wait in t->fields until this point because a folded line may still extend the last
    // one.
    for (auto& [k, v] : t->fields) t->head.header.add(k, v);
    t->fields.clear();
    int code = t->head.statusCode;
    if (code >= 100 && code < 200) return n;  // interim reply; the real one follows
    // libcurl goes on to the new location, so the caller does not see this head. A 3xx without
    // Location cannot be followed and is delivered as the answer.
    if (t->follow && code >= 300 && code < 400 && t->head.header.has("Location")) return n;
    return t->deliver() ? n : 0;
  }
  if (line.front() == ' ' || line.front() == '\t') {
    // An obsolete folded continuation of the previous field.
    if (!t->fields.empty()) {
      t->fields.back().second += " ";
      t->fields.back().second.append(trimHeaderSpace(line));
    }
    return n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  t->fields.emplace_back(std::string(trimHeaderSpace(line.substr(0, colon))),
                         std::string(trimHeaderSpace(line.substr(colon + 1))));
  return n;
}

size_t onBodyData(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  // Makes sure that onHead comes before the first onChunk, and that no chunk follows a head the
  // caller turned down.
  if (!t->delivered && !t->deliver()) return 0;
  // Without a chunk callback the bytes count as taken and are dropped.
  if (n == 0 || !t->onChunk) return n;
  try {
    if (!t->onChunk(std::string_view(data, n))) {
      t->stopped = true;
      return 0;
    }
  } catch (...) {
    // An exception must not unwind through libcurl's C code, so it is kept here and stream
    // rethrows it once the handles are detached.
    t->thrown = std::current_exception();
    return 0;
  }
  return n;
}

// Body::read and libcurl agree on the meaning of 0, the end of the upload, so the count passes
// through unchanged.
size_t onUploadData(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (t->ctx.done()) return CURL_READFUNC_ABORT;
  try {
    auto r = t->upload->read(std::span<char>(data, size * count));
    if (!r) {
      // libcurl would report only that a callback aborted; stream returns this error instead.
      t->uploadError = r.error();
      return CURL_READFUNC_ABORT;
    }
    return *r;
  } catch (...) {
    t->thrown = std::current_exception();
    return CURL_READFUNC_ABORT;
  }
}

// libcurl calls this as the transfer runs, and a nonzero result aborts it. This catches a
// cancellation that arrives inside curl_multi_perform.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->ctx.done() ? 1 : 0;
}

// The certificates of an extra CA file, added to each TLS connection's trust store beside the
// system's own.
struct ExtraCAs {
  std::vector<X509*> certs;
  ExtraCAs() = default;
  // The struct owns its X509 pointers, and a copy would free them a second time.
  ExtraCAs(const ExtraCAs&) = delete;
  ExtraCAs& operator=(const ExtraCAs&) = delete;
  ~ExtraCAs() {
    for (X509* c : certs) X509_free(c);
  }
};

// Appends the certificates of a PEM bundle to out, which owns them from then on. A file that opens
// but yields none is an error, so that a wrong path in the settings does not go unnoticed.
base::Result<> loadCAFile(const std::string& path, ExtraCAs& out) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(path.c_str(), "r"), BIO_free);
  if (!bio) {
    return base::fail(base::errnoError("open", path, errno ? errno : ENOENT).wrap("read CA file"));
  }
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) out.certs.push_back(cert);
  // OpenSSL's error queue belongs to the thread, and a leftover entry could be mistaken for the
  // failure of a later TLS call.
  ERR_clear_error();  // the read that ends the loop leaves "no start line" behind
  if (out.certs.empty()) {
    return base::fail(fmt::format("read CA file {}: no PEM certificate in it", base::quote(path)),
                      base::ErrorKind::InvalidArgument);
  }
  return {};
}

// libcurl calls this while setting up a new TLS connection. The store takes its own reference to
// each certificate, so ExtraCAs still frees the ones it holds.
CURLcode addExtraCAs(CURL*, void* sslctx, void* user) {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslctx));
  for (X509* cert : static_cast<ExtraCAs*>(user)->certs) X509_STORE_add_cert(store, cert);
  ERR_clear_error();  // a certificate the store already holds is not a fault
  return CURLE_OK;
}
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

namespace detail {

// The client's connection cache: idle easy and multi handle pairs, each multi handle keeping the
// connections its transfers left open. A pair serves one request at a time.
class ConnectionCache {
 public:
  // A plain pair with no destructor, so copies do not free anything. Ownership moves by hand: take
  // removes a pair from idle_, and give either puts it back or closes it.
  struct Lane {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
  };

  ~ConnectionCache() {
    for (auto& l : idle_) close(l);
  }

  std::optional<Lane> take() {
    {
      std::lock_guard lk(mu_);
      if (!idle_.empty()) {
        Lane l = idle_.back();  // the most recently used: its connection is the warmest
        idle_.pop_back();
        return l;
      }
    }
    Lane l{curl_multi_init(), curl_easy_init()};
    if (!l.multi || !l.easy) {
      // One of the two may have been created; close skips the null one.
      close(l);
      return std::nullopt;
    }
    return l;
  }

  void give(Lane l) {
    // Options such as the error buffer and the header list point into stream's locals. The reset
    // comes before the pair enters idle_, where another thread may take it at once; live
    // connections survive it.
    curl_easy_reset(l.easy);  // drops what pointed into the finished call
    {
      std::lock_guard lk(mu_);
      // Limits idle pairs, not pairs in use: if 20 requests end together with the cache empty, 16
      // pairs stay and 4 are closed along with their connections.
      if (idle_.size() < kKept) {
        idle_.push_back(l);
        return;
      }
    }
    // Outside the lock, so that shutting down connections does not hold up other requests.
    close(l);
  }

 private:
  static constexpr size_t kKept = 16;

  static void close(Lane& l) {
    if (l.easy) curl_easy_cleanup(l.easy);
    if (l.multi) curl_multi_cleanup(l.multi);
    l = {};
  }

  std::mutex mu_;
  std::vector<Lane> idle_;
};

}  // namespace detail

Client::Client(ClientOptions options) : options_(options), cache_(std::make_shared<detail::ConnectionCache>()) {
  // The cache built above holds no handles yet; take creates them later, after this has run.
  globalInit();
}

// Checks the request, borrows a handle pair, sets it up, drives it until it finishes or ctx ends,
// and turns the outcome into a result. A callback that returns false ends the transfer early and
// still counts as success; one that throws has its exception rethrown from here.
base::Result<> Client::stream(const base::Context& ctx, const ClientRequest& req, const HeadCallback& onHead,
                              const ChunkCallback& onChunk) const {
  globalInit();
  std::string method = req.method.empty() ? std::string("GET") : req.method;
  std::string where = detail::requestContext(method, req.url);
  auto failed = [&](std::string text, base::ErrorKind kind) {
    return base::fail(base::Error(std::move(text), kind).wrap(where));
  };

  // The method goes into the request line as it stands, so it is held to the same check as a field
  // name.
  if (!validHeaderName(method)) return base::fail(fmt::format("net/http: invalid method {}", base::quote(method)));
  auto parsed = parseURL(req.url);
  if (!parsed) return std::unexpected(parsed.error());
  URL u = std::move(*parsed);
  if (u.scheme != "http" && u.scheme != "https")
    return failed(fmt::format("unsupported protocol scheme {}", base::quote(u.scheme)), base::ErrorKind::InvalidArgument);
  if (u.host.empty()) return failed("http: no Host in request URL", base::ErrorKind::InvalidArgument);
  u.fragment.clear();
  std::string target = u.toString();
  // A context that has already ended stops the request before the CA file is read or a pair is
  // taken.
  if (auto e = ctx.err()) return std::unexpected(e->wrap(where));

  // addExtraCAs reads these during handshakes, so they have to stay alive until the transfer loop
  // is over.
  ExtraCAs extraCAs;
  if (!options_.extraCAFile.empty()) {
    if (auto loaded = loadCAFile(options_.extraCAFile, extraCAs); !loaded) return std::unexpected(loaded.error().wrap(where));
  }

  auto lane = cache_->take();
  if (!lane) return failed("cannot create a transfer", base::ErrorKind::Unavailable);
  // The pair goes back to the cache however the call ends.
  struct GiveBack {
    detail::ConnectionCache& cache;
    detail::ConnectionCache::Lane lane;
    ~GiveBack() { cache.give(lane); }
  } giveBack{*cache_, *lane};
  CURL* e = lane->easy;
  CURLM* m = lane->multi;

  Transfer t{ctx, onHead, onChunk};
  t.follow = options_.followRedirects;
  // Starts out empty so that the error handling at the end can tell whether libcurl wrote a
  // message.
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(e, CURLOPT_URL, target.c_str());
  // Keeps libcurl from using signals for timeouts, which does not work well in a program with
  // several threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are limited as well, or a Location could lead to another protocol.
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  // A proxy's "200" reply to CONNECT would otherwise reach onHeaderLine and be delivered as the
  // server's answer.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (!extraCAs.certs.empty()) {
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, addExtraCAs);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &extraCAs);
  }
  // A limit of zero leaves libcurl's own default in place.
  if (options_.connectTimeout.count() > 0)
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connectTimeout.count()));
  if (options_.timeout.count() > 0)
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
  if (options_.forceHttp11) curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  if (options_.followRedirects) {
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, options_.maxRedirects);
  }
  // A proxy from the environment never stands between us and this machine.
  if (isLoopbackHost(u.hostname())) curl_easy_setopt(e, CURLOPT_PROXY, "");
  std::unique_ptr<curl_slist, ListDeleter> connectTo;
  if (!req.connectAddress.empty()) {
    // Sixteen bytes hold either family; only the verdict of inet_pton matters. A name is turned
    // down because it would be looked up again and could lead elsewhere than the address the
    // caller chose.
    unsigned char probe[16];
    if (inet_pton(AF_INET, req.connectAddress.c_str(), probe) != 1 &&
        inet_pton(AF_INET6, req.connectAddress.c_str(), probe) != 1)
      return failed(fmt::format("connect address {} is not a numeric address", base::quote(req.connectAddress)),
                    base::ErrorKind::InvalidArgument);
    // Every host and port of this handle goes to the one address.
    std::string addr = req.connectAddress.find(':') != std::string::npos ? "[" + req.connectAddress + "]"
                                                                          : req.connectAddress;
    std::string port = u.port().empty() ? (u.scheme == "https" ? "443" : "80") : u.port();
    connectTo.reset(curl_slist_append(nullptr, fmt::format("::{}:{}", addr, port).c_str()));
    if (!connectTo) return failed("cannot pin the connection's address", base::ErrorKind::Unavailable);
    curl_easy_setopt(e, CURLOPT_CONNECT_TO, connectTo.get());
    // The empty string also overrides proxy settings from the environment, so the connection goes
    // to the pinned address itself.
    curl_easy_setopt(e, CURLOPT_PROXY, "");
  }

  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeaderLine);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBodyData);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  // Progress reports are off by default, and onProgress would not be called without this.
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);

  bool sendsBody = false;
  // A body is read through the callback, never handed over whole: the library then cannot send it
  // a second time, so a request is repeated on a fresh connection (when a kept one turns out to be
  // closed) only while none of its body has gone out.
  StringBody inMemory(req.bodyStream ? std::string{} : req.body);
  // A stream takes precedence over req.body; null means there is nothing to upload.
  Body* upload = req.bodyStream ? req.bodyStream.get() : req.body.empty() ? nullptr : &inMemory;
  // For a stream the caller's figure is used as it is. libcurl takes -1 as an unknown size and
  // then sends the body chunked over HTTP/1.1.
  int64_t uploadLength = req.bodyStream ? req.contentLength : static_cast<int64_t>(req.body.size());
  // Comes first, so a HEAD request sends no body even if one was given, and libcurl does not wait
  // for one in the reply.
  if (method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (upload) {
    t.upload = upload;
    sendsBody = true;
    curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(e, CURLOPT_READFUNCTION, onUploadData);
    curl_easy_setopt(e, CURLOPT_READDATA, &t);
    curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(uploadLength));
    // Upload mode makes the request a PUT; this changes only the method word.
    if (method != "PUT") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "POST" || method == "PUT" || method == "PATCH") {
    // Methods that carry a body say "Content-Length: 0" when it is empty.
    sendsBody = true;
    // The body is empty on this path. POSTFIELDS turns the request into a POST, and the size of 0
    // makes libcurl announce that length.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.body.data());
    if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method != "GET") {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  std::unique_ptr<curl_slist, ListDeleter> headers;
  auto append = [&](const std::string& line) {
    // Returns the head of the extended list, or null with the old list intact. Since the head is
    // normally the pointer already held, it is released before the reset; otherwise the reset
    // would free the list it is about to keep.
    curl_slist* l = curl_slist_append(headers.get(), line.c_str());
    if (l) {
      (void)headers.release();
      headers.reset(l);
    }
    return l != nullptr;
  };
  // Runs before the first field is appended, so one bad field refuses the whole request.
  if (auto bad = detail::invalidField(req.header)) return failed(*bad, base::ErrorKind::InvalidArgument);
  for (const auto& [k, v] : req.header) {
    // The framing of the body is ours to choose.
    if (base::equalFoldAscii(k, "Content-Length") || base::equalFoldAscii(k, "Transfer-Encoding")) continue;
    // libcurl reads "Name:" as an order to leave the field out, and "Name;" as a field with an
    // empty value.
    append(v.empty() ? k + ";" : k + ": " + v);
  }
  // Only the caller's fields go out: none of the library's defaults.
  if (!req.header.has("Accept")) append("Accept:");
  // Without this, libcurl may announce a larger upload with "Expect: 100-continue" and hold the
  // body back while it waits for the reply.
  if (!req.header.has("Expect")) append("Expect:");
  // For POSTFIELDS libcurl would otherwise claim a form-encoded body.
  if (sendsBody && !req.header.has("Content-Type")) append("Content-Type:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());

  // Shared with the callback below, which may still be running on the cancelling thread when this
  // call leaves the loop.
  auto waker = std::make_shared<Waker>();
  waker->multi = m;
  curl_multi_add_handle(m, e);
  bool cancelled = false;
  CURLcode rc = CURLE_OK;
  std::optional<std::string> multiError;
  {
    auto wake = ctx.onDone([waker] {
      std::lock_guard lk(waker->mu);
      // curl_multi_wakeup may be called from another thread while this one sits in
      // curl_multi_poll.
      if (waker->multi) curl_multi_wakeup(waker->multi);
    });
    int running = 1;
    for (;;) {
      CURLMcode mc = curl_multi_perform(m, &running);
      if (mc != CURLM_OK) {
        multiError = curl_multi_strerror(mc);
        break;
      }
      // Tested before ctx, so an answer that is already complete is not thrown away by a late
      // cancellation.
      if (!running) break;
      if (ctx.done()) {
        cancelled = true;
        break;
      }
      // Waits for socket activity, a wakeup or at most a second. A wakeup sent between the check
      // above and this call is not lost: it makes the poll return at once.
      mc = curl_multi_poll(m, nullptr, 0, 1000, nullptr);
      if (mc != CURLM_OK) {
        multiError = curl_multi_strerror(mc);
        break;
      }
    }
    if (!cancelled && !multiError) {
      int queued = 0;
      // The messages belong to the multi handle and do not outlive the removal of the easy handle,
      // so the result is copied out here.
      while (CURLMsg* msg = curl_multi_info_read(m, &queued))
        if (msg->msg == CURLMSG_DONE) rc = msg->data.result;
    }
  }
  long osErrno = 0;
  curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &osErrno);
  {
    // Waits for a wakeup in progress and turns later ones into no-ops. After this call the multi
    // handle may serve another request or be closed.
    std::lock_guard lk(waker->mu);
    waker->multi = nullptr;
  }
  // The pair goes back to the cache detached, so that the next request can add the easy handle
  // again.
  curl_multi_remove_handle(m, e);

  // The order of these checks matters. A throwing or stopping callback, a cancellation and a
  // failed upload each make libcurl report an error of its own, so the real cause is looked for
  // before rc is.
  if (t.thrown) std::rethrow_exception(t.thrown);
  if (t.stopped) return {};
  // The second half covers an abort by onProgress or onUploadData: the transfer then ends inside
  // curl_multi_perform, and cancelled stays false.
  if (cancelled || (rc != CURLE_OK && ctx.done())) {
    return std::unexpected(ctx.err().value_or(base::Context::canceledError()).wrap(where));
  }
  if (t.uploadError) return std::unexpected(t.uploadError->wrap(where));
  if (multiError) return failed(*multiError, base::ErrorKind::Io);
  if (rc == CURLE_OK) return {};

  // The buffer usually holds more detail than the fixed text for the code.
  std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  std::string hostport = http::detail::dialAddress(u);
  switch (rc) {
    case CURLE_COULDNT_CONNECT:
      // The system's reason is preferred; libcurl's text stands in when no errno was recorded.
      if (osErrno != 0)
        return failed(fmt::format("dial tcp {}: connect: {}", hostport, base::errnoText(static_cast<int>(osErrno))),
                      base::ErrorKind::Unavailable);
      return failed(fmt::format("dial tcp {}: {}", hostport, detail), base::ErrorKind::Unavailable);
    case CURLE_COULDNT_RESOLVE_HOST:
      return failed(fmt::format("dial tcp: lookup {}: no such host", u.hostname()), base::ErrorKind::Unavailable);
    case CURLE_OPERATION_TIMEDOUT:
      return failed(fmt::format("timeout: {}", detail), base::ErrorKind::DeadlineExceeded);
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR: {
      const char* op = rc == CURLE_RECV_ERROR ? "read" : "write";
      if (osErrno != 0)
        return failed(fmt::format("{} tcp {}: {}: {}", op, hostport, op, base::errnoText(static_cast<int>(osErrno))),
                      base::ErrorKind::Io);
      return failed(fmt::format("{} tcp {}: {}", op, hostport, detail), base::ErrorKind::Io);
    }
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
      // The peer closed the connection before the answer was complete.
      return failed("unexpected EOF", base::ErrorKind::Io);
    default:
      return failed(detail, base::ErrorKind::Io);
  }
}

base::Result<Response> Client::send(const base::Context& ctx, const ClientRequest& req) const {
  // With the largest possible cap the room cannot run out, so the body is not truncated.
  return sendCapped(ctx, req, std::numeric_limits<size_t>::max());
}

// Collects the reply in memory through stream. Reaching the cap is not an error: the chunk
// callback stops the transfer, stream reports success, and truncated tells the caller that bytes
// are missing.
base::Result<Response> Client::sendCapped(const base::Context& ctx, const ClientRequest& req, size_t cap) const {
  Response resp;
  auto r = stream(
      ctx, req,
      [&](const ResponseHead& head) {
        // Assigns only the head part of resp; body and truncated stay as they are.
        static_cast<ResponseHead&>(resp) = head;
        return true;
      },
      [&](std::string_view chunk) {
        // The body never grows past cap, so this cannot wrap. With a cap of 10 and 8 bytes held, a
        // chunk of 5 adds 2 and sets truncated, while a chunk of 2 fits exactly and does not.
        size_t room = cap - resp.body.size();
        if (chunk.size() > room) {
          resp.body.append(chunk.substr(0, room));
          resp.truncated = true;
          return false;
        }
        resp.body.append(chunk);
        return true;
      });
  // A transfer that fails midway returns its error, and the part of the body received so far is
  // dropped.
  if (!r) return std::unexpected(r.error());
  return resp;
}

}  // namespace velunor::http
