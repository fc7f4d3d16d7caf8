/*
 * Builds the errors for HTTP failure statuses and tells callers which kind they caught; the
 * message holds status, reason and URL, while the response body is stored apart from it.
 */
#include "exchange/request_errors.h"

#include <fmt/format.h>

namespace campaign_desk {
namespace {

std::string status_text(int status, const std::string& reason, const std::string& url) {
  // Every status below 500 is worded as a client error.
  const char* kind = status < 500 ? "Client Error" : "Server Error";
  return fmt::format("{} {}: {} for url: {}", status, kind, reason, url);
}

}  // namespace

HttpStatusError::HttpStatusError(int status, const std::string& reason, const std::string& url,
                                 std::string response_body)
    : RequestError(status_text(status, reason, url)), status_(status), response_body_(std::move(response_body)) {}

RequestRefused::RequestRefused(const std::string& reason, const std::string& url, std::string response_body,
                               std::optional<std::chrono::nanoseconds> retry_after)
    : HttpStatusError(429, reason, url, std::move(response_body)), retry_after_(retry_after) {}

// Goes by type, not number: a plain HttpStatusError carrying 429 is no refusal. The pointer cast
// yields null on a mismatch instead of throwing.
bool is_refusal(const std::exception& failure) noexcept {
  return dynamic_cast<const RequestRefused*>(&failure) != nullptr;
}

bool is_forbidden(const std::exception& failure) noexcept {
  const auto* status = dynamic_cast<const HttpStatusError*>(&failure);
  return status && status->status() == 403;
}

}  // namespace campaign_desk
