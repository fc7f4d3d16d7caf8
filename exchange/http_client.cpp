#include "exchange/http_client.h"

#include <curl/curl.h>

#include <array>
#include <cctype>
#include <fstream>
#include <mutex>
#include <sstream>

#include "exchange/request_errors.h"

namespace campaign_desk {
namespace {

void ensure_curl_initialised() {
  static const bool initialised = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)initialised;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// The certificates to trust: the system's bundle plus the extra CA, as one PEM
// blob. Empty when there is no extra CA (curl then uses the system's bundle).
std::string trust_bundle(const ExchangeSettings& settings) {
  if (settings.ca_file.empty()) return {};
  const std::string extra = read_file(settings.ca_file);
  if (extra.empty()) throw RequestError("cannot read the CA file " + settings.ca_file);
  static const std::string system_bundle = [] {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    return info && info->cainfo ? read_file(info->cainfo) : std::string();
  }();
  return system_bundle + "\n" + extra;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return std::string(text);
}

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
    if (second_space != std::string_view::npos) response->reason = trim(line.substr(second_space + 1));
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    response->headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  return size * count;
}

struct HeaderSlist {
  curl_slist* list = nullptr;
  ~HeaderSlist() { curl_slist_free_all(list); }
  void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

HttpResponse run_request(CURL* curl, const HttpRequest& request, const std::optional<std::string>& proxy,
                         const std::string& trust) {
  HttpResponse response;
  HeaderSlist headers;
  for (const auto& [name, value] : request.headers) headers.add(name + ": " + value);
  headers.add("Expect:");  // send bodies at once, never wait for 100-continue

  char error_buffer[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");  // exchange traffic is TLS only
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  curl_blob blob{};
  if (!trust.empty()) {
    blob.data = const_cast<char*>(trust.data());
    blob.len = trust.size();
    blob.flags = CURL_BLOB_NOCOPY;
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
  }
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
  if (request.method == "GET" && request.body.empty()) {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }

  const CURLcode code = curl_easy_perform(curl);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  if (code != CURLE_OK) {
    std::string detail = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
    if (proxy) detail = redact_proxy_credentials(std::move(detail), *proxy);  // libcurl may quote the whole proxy URL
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

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (iequals(key, name)) return value;
  return std::nullopt;
}

struct HttpSession::Impl {
  Impl(std::optional<ProxyMap> proxy_map, const ExchangeSettings& settings)
      : proxy(std::move(proxy_map)), trust(trust_bundle(settings)) {
    ensure_curl_initialised();
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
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

  // An easy handle is used by one thread at a time; connections live in the
  // share, so any idle handle can reuse any open connection.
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
    curl_easy_setopt(handle, CURLOPT_MAXCONNECTS, 32L);
    return handle;
  }

  void release(CURL* handle) {
    std::lock_guard guard(pool_mutex);
    idle.push_back(handle);
  }

  static constexpr std::size_t kLockCount = CURL_LOCK_DATA_LAST;
  std::optional<ProxyMap> proxy;
  std::string trust;
  CURLSH* share = nullptr;
  std::array<std::mutex, kLockCount> locks;
  std::mutex pool_mutex;
  std::vector<CURL*> idle;
};

HttpSession::HttpSession(std::optional<ProxyMap> proxy, const ExchangeSettings& settings)
    : impl_(std::make_unique<Impl>(std::move(proxy), settings)) {}

HttpSession::~HttpSession() = default;

HttpResponse HttpSession::perform(const HttpRequest& request) {
  CURL* handle = impl_->acquire();
  struct Release {
    Impl* impl;
    CURL* handle;
    ~Release() { impl->release(handle); }
  } release{impl_.get(), handle};
  return run_request(handle, request, proxy_for_url(impl_->proxy, request.url), impl_->trust);
}

HttpResponse perform_once(const HttpRequest& request, const std::optional<ProxyMap>& proxy,
                          const ExchangeSettings& settings) {
  ensure_curl_initialised();
  const std::string trust = trust_bundle(settings);
  CURL* handle = curl_easy_init();
  if (!handle) throw RequestError("cannot create an HTTP handle");
  struct Cleanup {
    CURL* handle;
    ~Cleanup() { curl_easy_cleanup(handle); }
  } cleanup{handle};
  curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
  return run_request(handle, request, proxy_for_url(proxy, request.url), trust);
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
