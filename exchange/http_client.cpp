#include "exchange/http_client.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "common/text.h"
#include <fmt/format.h>

#include "exchange/curl_memory.h"
#include "exchange/request_errors.h"
#include "exchange/rest_answers.h"
#include "exchange/trust_store.h"

namespace campaign_desk {
namespace {

void ensure_curl_initialised() {
  static const bool initialised = [] {
    init_curl_with_wiping_memory(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)initialised;
}

// Connections verify against the process's shared store instead of parsing a
// CA bundle each. The flags are the ones libcurl puts on the store it would
// have filled itself, so verification is exactly as strict as its own.
CURLcode use_trust_store(CURL*, void* ssl_context, void* trust) {
  auto* context = static_cast<SSL_CTX*>(ssl_context);
  static_cast<const TrustStore*>(trust)->use_in(context);
  X509_VERIFY_PARAM_set_flags(SSL_CTX_get0_param(context), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  return CURLE_OK;
}

// The request body, handed to libcurl piece by piece. It cannot be rewound,
// so libcurl cannot send it a second time on its own: when a reused
// connection dies after the body went out, the call fails instead of the
// signed request reaching the exchange twice.
struct BodyReader {
  std::string_view rest;

  static size_t read(char* buffer, size_t size, size_t count, void* user) {
    auto* reader = static_cast<BodyReader*>(user);
    const size_t length = std::min(size * count, reader->rest.size());
    std::memcpy(buffer, reader->rest.data(), length);
    reader->rest.remove_prefix(length);
    return length;
  }
  static int refuse_rewind(void*, curl_off_t, int) { return CURL_SEEKFUNC_CANTSEEK; }
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  static_cast<HttpResponse*>(user)->body.append(data, size * count);
  return size * count;
}

// Headers arrive one line at a time; a status line starts a new response
// (a proxy's CONNECT answer or an interim 1xx comes before the real one).
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* response = static_cast<HttpResponse*>(user);
  const std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    response->headers.clear();
    response->reason.clear();
    const auto first_space = line.find(' ');
    const auto second_space = line.find(' ', first_space + 1);
    if (second_space != std::string_view::npos) response->reason = std::string(trim(line.substr(second_space + 1)));
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    response->headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  return size * count;
}

// The header lines as curl takes them; one carries the bearer token, so
// every copy is wiped before it is freed.
struct HeaderSlist {
  curl_slist* list = nullptr;
  ~HeaderSlist() {
    for (curl_slist* item = list; item; item = item->next) OPENSSL_cleanse(item->data, std::strlen(item->data));
    curl_slist_free_all(list);
  }
  void add(std::string line) {
    list = curl_slist_append(list, line.c_str());
    wipe(line);
  }
};

HttpResponse run_request(CURL* curl, const HttpRequest& request, const std::optional<WipedString>& proxy,
                         const TrustStore& trust) {
  HttpResponse response;
  HeaderSlist headers;
  for (const auto& [name, value] : request.headers) headers.add(name + ": " + value);
  headers.add("Expect:");  // send bodies at once, never wait for 100-continue

  char error_buffer[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, request.plain_http_allowed ? "http,https" : "https");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  // No CA file or folder of libcurl's own (it would parse the bundle for
  // every connection); the shared store is set on each TLS context instead.
  curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &trust);
  if (curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, use_trust_store) != CURLE_OK)
    throw RequestError("this libcurl cannot take a shared certificate store (OpenSSL needed)");
  // No proxy map means a direct connection, whatever the environment says.
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.timeouts.connect.count()));
  // A bound on each wait for data: fail when less than one byte arrives in
  // that many seconds, however long the whole transfer takes.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.timeouts.read.count()));
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response);

  // Pooled handles keep their options: every request sets its method anew.
  const bool standard_method = request.method == "GET" || request.method == "POST";
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, standard_method ? nullptr : request.method.c_str());
  BodyReader body{request.body};
  if (request.method == "GET" && request.body.empty()) {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, &BodyReader::read);
    curl_easy_setopt(curl, CURLOPT_READDATA, &body);
    curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, &BodyReader::refuse_rewind);
    curl_easy_setopt(curl, CURLOPT_SEEKDATA, &body);
  }

  const CURLcode code = curl_easy_perform(curl);
  // Nothing of this call may outlive it on a pooled handle.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(curl, CURLOPT_READDATA, nullptr);
  curl_easy_setopt(curl, CURLOPT_SEEKDATA, nullptr);
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, nullptr);
  if (code != CURLE_OK) {
    std::string detail = code == CURLE_SEND_FAIL_REWIND
                             ? "connection closed before the answer; the request is not sent again"
                             : error_buffer[0] ? error_buffer : curl_easy_strerror(code);
    if (proxy) detail = redact_proxy_credentials(std::move(detail), proxy->str());  // libcurl may quote the whole proxy URL
    std::string text = detail + " (" + request.method + " " + request.url + ")";
    if (code == CURLE_OPERATION_TIMEDOUT) throw RequestTimeout(text);
    throw RequestError(text);
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  response.status = static_cast<int>(status);
  if (response.reason.empty()) response.reason = reason_phrase(response.status);
  return response;
}

// Waits for the request's turns (its account's, then its egress's), sends
// it, and tells both budgets whether the exchange refused it.
template <typename Send>
HttpResponse send_in_turn(const HttpRequest& request, RequestBudget* egress, Send&& send) {
  std::vector<RequestBudget*> budgets;
  if (request.account_budget) budgets.push_back(request.account_budget);
  if (egress) budgets.push_back(egress);
  for (RequestBudget* budget : budgets) {
    if (!budget->acquire(request.priority, budget->max_wait()))
      throw RequestTimeout(fmt::format("no turn to send within {} s: the requests of {} are over its budget ({} {})",
                                       std::chrono::duration_cast<std::chrono::seconds>(budget->max_wait()).count(),
                                       budget->name(), request.method, request.url));
  }
  if (request.unwanted_after.stop_requested())
    throw RequestError(fmt::format("not sent: no longer wanted when its turn came ({} {})", request.method, request.url));
  HttpResponse response = send();
  for (RequestBudget* budget : budgets) {
    if (response.status == 429) {
      budget->note_refusal(retry_after_of(response));
    } else {
      budget->note_answer();
    }
  }
  return response;
}

std::shared_ptr<RequestBudget> egress_budget(const ExchangeSettings& settings, const std::optional<ProxyMap>& proxy) {
  return settings.budgets ? settings.budgets->for_proxy(proxy) : nullptr;
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (iequals(key, name)) return value;
  return std::nullopt;
}

struct HttpSession::Impl {
  Impl(std::optional<ProxyMap> proxy_map, const ExchangeSettings& settings)
      : proxy(std::move(proxy_map)),
        trust(TrustStore::for_extra_ca(settings.ca_file)),
        egress(egress_budget(settings, proxy)) {
    ensure_curl_initialised();
    share = curl_share_init();
    if (!share) throw RequestError("cannot create an HTTP session");
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    // Only what libcurl supports sharing between threads that work at once;
    // connections stay with the handle that opened them.
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }

  ~Impl() {
    for (CURL* handle : idle) curl_easy_cleanup(handle);
    curl_share_cleanup(share);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data) % kLockCount].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data) % kLockCount].unlock();
  }

  // An easy handle is used by one thread at a time and keeps its own open
  // connections, so the pool holds about one handle (and connection) per
  // request that ran at the same time as others. The handle used last goes
  // out first: its connection is the one most likely still open.
  CURL* acquire() {
    {
      std::lock_guard guard(pool_mutex);
      if (!idle.empty()) {
        CURL* handle = idle.back();
        idle.pop_back();
        return handle;
      }
    }
    CURL* handle = curl_easy_init();
    if (!handle) throw RequestError("cannot create an HTTP handle");
    curl_easy_setopt(handle, CURLOPT_SHARE, share);
    return handle;
  }

  void release(CURL* handle) {
    std::lock_guard guard(pool_mutex);
    idle.push_back(handle);
  }

  static constexpr std::size_t kLockCount = CURL_LOCK_DATA_LAST;
  std::optional<ProxyMap> proxy;
  std::shared_ptr<const TrustStore> trust;
  std::shared_ptr<RequestBudget> egress;
  CURLSH* share = nullptr;
  std::array<std::mutex, kLockCount> locks;
  std::mutex pool_mutex;
  std::vector<CURL*> idle;
};

HttpSession::HttpSession(std::optional<ProxyMap> proxy, const ExchangeSettings& settings)
    : impl_(std::make_unique<Impl>(std::move(proxy), settings)) {}

HttpSession::~HttpSession() = default;

HttpResponse HttpSession::perform(const HttpRequest& request) {
  return send_in_turn(request, impl_->egress.get(), [&] {
    CURL* handle = impl_->acquire();
    struct Release {
      Impl* impl;
      CURL* handle;
      ~Release() { impl->release(handle); }
    } release{impl_.get(), handle};
    return run_request(handle, request, proxy_for_url(impl_->proxy, request.url), *impl_->trust);
  });
}

const std::shared_ptr<RequestBudget>& HttpSession::egress() const { return impl_->egress; }

HttpResponse perform_once(const HttpRequest& request, const std::optional<ProxyMap>& proxy,
                          const ExchangeSettings& settings) {
  ensure_curl_initialised();
  const std::shared_ptr<const TrustStore> trust = TrustStore::for_extra_ca(settings.ca_file);
  const std::shared_ptr<RequestBudget> egress = egress_budget(settings, proxy);
  return send_in_turn(request, egress.get(), [&] {
    CURL* handle = curl_easy_init();
    if (!handle) throw RequestError("cannot create an HTTP handle");
    struct Cleanup {
      CURL* handle;
      ~Cleanup() { curl_easy_cleanup(handle); }
    } cleanup{handle};
    curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
    return run_request(handle, request, proxy_for_url(proxy, request.url), *trust);
  });
}

std::string reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return status >= 500 ? "Server Error" : status >= 400 ? "Client Error" : "";
  }
}

}  // namespace campaign_desk
