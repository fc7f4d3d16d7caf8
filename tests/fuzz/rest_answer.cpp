// The REST client's reading of an answer: the status check, JSON decoding,
// and what cancel-all and close-position take from the records of a decoded
// answer.
// Input: two bytes of status (big-endian, taken modulo 600), then the body.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "common/json_forms.h"
#include "exchange/exchange_records.h"
#include "exchange/request_errors.h"
#include "exchange/rest_answers.h"
#include "tests/fuzz/fuzz_check.h"

using namespace campaign_desk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  HttpResponse response;
  response.status = ((data[0] << 8) | data[1]) % 600;
  response.reason = reason_phrase(response.status);
  response.body.assign(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::string url = "https://perps.standx.com/api/query_open_orders?symbol=BTC-USD";

  Json answer;
  try {
    answer = read_rest_answer(response, url);
  } catch (const HttpStatusError& error) {
    FUZZ_CHECK(response.status >= 400 && response.status <= 599);
    FUZZ_CHECK(std::string(error.what()).rfind(std::to_string(response.status) + " ", 0) == 0);
    FUZZ_CHECK(error.status() == response.status && error.response_body() == response.body);
    return 0;
  } catch (const RequestError& error) {
    FUZZ_CHECK(std::string(error.what()).rfind("answer is not JSON (status ", 0) == 0);
    return 0;
  }
  FUZZ_CHECK(response.status < 400 || response.status > 599);

  Json ids = Json::array();
  const OpenOrders open = parse_open_orders(answer);
  try {
    ids = open.ids();
    FUZZ_CHECK(open.shape_ok());
  } catch (const AnswerShapeError&) {
    FUZZ_CHECK(!open.shape_ok());
  }
  if (!ids.empty()) FUZZ_CHECK(answer.is_object() && answer["result"].size() >= ids.size());
  try {
    (void)parse_positions(answer).first_qty();
  } catch (const AnswerShapeError&) {
  }
  // What the logs make of an answer.
  (void)json_to_text(answer);
  (void)dump_compact(ids);
  return 0;
}
