#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

namespace campaign_desk {

// Every failed exchange request: transport failures, answers that are not
// JSON, and the two kinds below.
class RequestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The connect time-out or a wait for data ran out.
class RequestTimeout : public RequestError {
 public:
  using RequestError::RequestError;
};

// An answer with status 400 to 599. The text begins with the status code and
// names the reason phrase and the URL ("403 Client Error: Forbidden for url:
// https://..."); the answer body is kept apart from the text.
class HttpStatusError : public RequestError {
 public:
  HttpStatusError(int status, const std::string& reason, const std::string& url, std::string response_body);

  int status() const noexcept { return status_; }
  const std::string& response_body() const noexcept { return response_body_; }

 private:
  int status_;
  std::string response_body_;
};

// An answer of 429 Too Many Requests: the exchange refused the request and
// did nothing with it, so it may be sent again once `retry_after` (when the
// answer gave one) has passed.
class RequestRefused : public HttpStatusError {
 public:
  RequestRefused(const std::string& reason, const std::string& url, std::string response_body,
                 std::optional<std::chrono::nanoseconds> retry_after);

  const std::optional<std::chrono::nanoseconds>& retry_after() const noexcept { return retry_after_; }

 private:
  std::optional<std::chrono::nanoseconds> retry_after_;
};

// Whether a failure is the exchange's refusal (429).
bool is_refusal(const std::exception& failure) noexcept;

// Whether a failure is an answer of 403 Forbidden (the exchange's word for
// too little margin, among others).
bool is_forbidden(const std::exception& failure) noexcept;

}  // namespace campaign_desk
