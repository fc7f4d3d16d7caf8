// Reading REST answers apart from the requests: status check and decoding,
// and what the batch cancel and the position close take from an answer.
#include "exchange/rest_answers.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "exchange/request_errors.h"

namespace campaign_desk {
namespace {

constexpr const char* kUrl = "https://perps.example/api/query_positions?symbol=BTC-USD";

HttpResponse response(int status, std::string body) {
  HttpResponse made;
  made.status = status;
  made.reason = reason_phrase(status);
  made.body = std::move(body);
  return made;
}

TEST(RestAnswers, UnreadableBodiesAreRequestErrorsThatKeepTheBytesOut) {
  const char* bodies[] = {
      "<html>maintenance secret-7</html>",
      "",
      // Valid JSON text, but beyond a double: the reader refuses it with an
      // exception of its own, which must not escape as anything but a RequestError.
      R"({"mark_price":1e400,"note":"secret-7"})",
      R"([{"qty":-1e999999}])",
  };
  // Nesting deep enough to overflow the stack of a recursive copy or log line.
  const std::string deep = R"({"code":1,"secret-7":)" + std::string(200000, '[') + std::string(200000, ']') + "}";
  std::vector<std::string> all(std::begin(bodies), std::end(bodies));
  all.push_back(deep);
  for (const std::string& body : all) {
    SCOPED_TRACE(body.substr(0, 60));
    try {
      read_rest_answer(response(200, body), kUrl);
      ADD_FAILURE() << "accepted";
    } catch (const HttpStatusError&) {
      ADD_FAILURE() << "a 200 is not a status error";
    } catch (const RequestError& error) {
      EXPECT_EQ(std::string(error.what()).rfind("answer is not JSON (status 200, ", 0), 0u) << error.what();
      EXPECT_EQ(std::string(error.what()).find("secret-7"), std::string::npos) << error.what();
    }
  }
}

TEST(RestAnswers, ErrorStatusesWinOverTheBody) {
  for (int status : {400, 403, 429, 500, 599}) {
    try {
      read_rest_answer(response(status, R"({"mark_price":1e400})"), kUrl);
      ADD_FAILURE() << status << " accepted";
    } catch (const HttpStatusError& error) {
      EXPECT_EQ(std::string(error.what()).rfind(std::to_string(status) + " ", 0), 0u) << error.what();
      EXPECT_EQ(error.response_body(), R"({"mark_price":1e400})");
    }
  }
  EXPECT_EQ(read_rest_answer(response(399, "[1]"), kUrl), Json::parse("[1]"));
  EXPECT_EQ(read_rest_answer(response(200, R"({"mark_price":1e308})"), kUrl)["mark_price"], 1e308);
}

}  // namespace
}  // namespace campaign_desk
