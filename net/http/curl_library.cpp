// libcurl, loaded the first time a request needs it (https, SMTP, a runner installed apart):
// linked, it and the two dozen libraries it brings cost every run about 4 MB resident at start,
// though the built-in runner over plain http never calls it. The functions the program calls
// are defined here and go to the library; the client's code calls them as declared.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <cstdarg>

#include "platform/module.hpp"

namespace {

constexpr velunor::platform::LazyLibrary libcurl{"libcurl.so.4"};

template <class F>
F* real(const char* name) {
  return reinterpret_cast<F*>(libcurl.symbol(name));
}

}  // namespace

VELUNOR_LAZY_FUNCTION(libcurl, CURLcode, curl_global_init, (long flags), (flags), return CURLE_FAILED_INIT;)
VELUNOR_LAZY_FUNCTION(libcurl, CURL*, curl_easy_init, (void), (), return nullptr;)
VELUNOR_LAZY_FUNCTION(libcurl, CURLcode, curl_easy_perform, (CURL * h), (h), return CURLE_FAILED_INIT;)
VELUNOR_LAZY_FUNCTION(libcurl, void, curl_easy_cleanup, (CURL * h), (h), return;)
VELUNOR_LAZY_FUNCTION(libcurl, void, curl_easy_reset, (CURL * h), (h), return;)
VELUNOR_LAZY_FUNCTION(libcurl, const char*, curl_easy_strerror, (CURLcode c), (c), return "libcurl could not be loaded";)
VELUNOR_LAZY_FUNCTION(libcurl, CURLM*, curl_multi_init, (void), (), return nullptr;)
VELUNOR_LAZY_FUNCTION(libcurl, CURLMcode, curl_multi_add_handle, (CURLM * m, CURL* h), (m, h), return CURLM_INTERNAL_ERROR;)
VELUNOR_LAZY_FUNCTION(libcurl, CURLMcode, curl_multi_remove_handle, (CURLM * m, CURL* h), (m, h), return CURLM_INTERNAL_ERROR;)
VELUNOR_LAZY_FUNCTION(libcurl, CURLMcode, curl_multi_perform, (CURLM * m, int* running), (m, running), return CURLM_INTERNAL_ERROR;)
VELUNOR_LAZY_FUNCTION(libcurl, CURLMcode, curl_multi_poll,
                      (CURLM * m, struct curl_waitfd* fds, unsigned n, int timeoutMs, int* numfds),
                      (m, fds, n, timeoutMs, numfds), return CURLM_INTERNAL_ERROR;)
VELUNOR_LAZY_FUNCTION(libcurl, CURLMcode, curl_multi_wakeup, (CURLM * m), (m), return CURLM_INTERNAL_ERROR;)
VELUNOR_LAZY_FUNCTION(libcurl, CURLMsg*, curl_multi_info_read, (CURLM * m, int* queued), (m, queued), return nullptr;)
VELUNOR_LAZY_FUNCTION(libcurl, CURLMcode, curl_multi_cleanup, (CURLM * m), (m), return CURLM_INTERNAL_ERROR;)
VELUNOR_LAZY_FUNCTION(libcurl, const char*, curl_multi_strerror, (CURLMcode c), (c), return "libcurl could not be loaded";)
VELUNOR_LAZY_FUNCTION(libcurl, curl_slist*, curl_slist_append, (curl_slist * l, const char* s), (l, s), return nullptr;)
VELUNOR_LAZY_FUNCTION(libcurl, void, curl_slist_free_all, (curl_slist * l), (l), return;)

// The one argument after the option is read as the type its number says, as libcurl reads it.
extern "C" CURLcode curl_easy_setopt(CURL* h, CURLoption option, ...) {
  static const auto f = real<CURLcode(CURL*, CURLoption, ...)>("curl_easy_setopt");
  if (!f) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, option);
  CURLcode rc;
  if (option < CURLOPTTYPE_OBJECTPOINT)
    rc = f(h, option, va_arg(ap, long));
  else if (option < CURLOPTTYPE_FUNCTIONPOINT)
    rc = f(h, option, va_arg(ap, void*));
  else if (option < CURLOPTTYPE_OFF_T)
    rc = f(h, option, va_arg(ap, void (*)()));
  else if (option < CURLOPTTYPE_BLOB)
    rc = f(h, option, va_arg(ap, curl_off_t));
  else
    rc = f(h, option, va_arg(ap, void*));
  va_end(ap);
  return rc;
}

// Every piece of information is written through the one pointer given.
extern "C" CURLcode curl_easy_getinfo(CURL* h, CURLINFO info, ...) {
  static const auto f = real<CURLcode(CURL*, CURLINFO, ...)>("curl_easy_getinfo");
  if (!f) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, info);
  CURLcode rc = f(h, info, va_arg(ap, void*));
  va_end(ap);
  return rc;
}
