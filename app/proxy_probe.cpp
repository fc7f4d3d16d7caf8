#include "app/proxy_probe.h"

#include <curl/curl.h>

#include <memory>

#include <fmt/format.h>

#include "exchange/curl_memory.h"
#include "exchange/exchange_settings.h"

namespace campaign_desk::app {

ProxyProbeResult probe_proxy(const std::string& proxy_url, const std::string& host, int port,
                             std::chrono::seconds timeout) {
  // Counted: harmless when already done; whichever runs first sets curl's memory functions.
  init_curl_with_wiping_memory(CURL_GLOBAL_DEFAULT);
  const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  ProxyProbeResult result;
  if (!curl) {
    result.error = "cannot create an HTTP handle";
    return result;
  }
  // An http:// target with a forced tunnel: the proxy is asked for the
  // connection alone, and no TLS or request follows (CONNECT_ONLY).
  const std::string target = fmt::format("http://{}:{}/", host.find(':') != std::string::npos ? "[" + host + "]" : host, port);
  char error_buffer[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl.get(), CURLOPT_URL, target.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_PROXY, proxy_url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_HTTPPROXYTUNNEL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeout.count()));
  curl_easy_setopt(curl.get(), CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  const CURLcode code = curl_easy_perform(curl.get());
  curl_easy_getinfo(curl.get(), CURLINFO_HTTP_CONNECTCODE, &result.connect_status);
  if (code == CURLE_OK) {
    result.ok = true;
    return result;
  }
  const std::string detail = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
  result.error = redact_proxy_credentials(detail, proxy_url);  // libcurl may quote the proxy URL
  return result;
}

}  // namespace campaign_desk::app
