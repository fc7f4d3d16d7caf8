#pragma once

#include "common/json.h"
#include "exchange/http_client.h"

namespace campaign_desk {

// The answer's body decoded as JSON. Throws RequestError when it is not JSON;
// the error names the status, method and URL but never quotes the body.
Json parse_json_answer(const HttpRequest& request, const HttpResponse& response);

}  // namespace campaign_desk
