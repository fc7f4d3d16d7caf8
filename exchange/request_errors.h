#pragma once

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

}  // namespace campaign_desk
