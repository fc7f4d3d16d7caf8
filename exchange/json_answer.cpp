#include "exchange/json_answer.h"

#include <fmt/format.h>

#include "exchange/request_errors.h"

namespace campaign_desk {

Json parse_json_answer(const HttpRequest& request, const HttpResponse& response) {
  try {
    return Json::parse(response.body);
  } catch (const Json::parse_error& error) {
    // The parser's own text quotes the body; keep the answer's bytes out of errors and logs.
    throw RequestError(fmt::format("answer is not JSON (status {}, {} {}): syntax error at byte {}", response.status,
                                   request.method, request.url, error.byte));
  }
}

}  // namespace campaign_desk
