// test_auth's reading of failures: libcurl's texts mapped to their likely
// cause, and a step's report with the exchange's answer and the hint.
#include <gtest/gtest.h>

#include "app/auth_diagnosis.h"

namespace campaign_desk::app {
namespace {

TEST(CauseOfTransportError, ReadsLibcurlTexts) {
  const struct {
    const char* text;
    bool through_proxy;
    FailureCause cause;
  } cases[] = {
      {"SSL certificate problem: unable to get local issuer certificate (GET https://x/api/query_symbol_info)", false,
       FailureCause::tls_untrusted},
      {"SSL certificate problem: self-signed certificate in certificate chain (GET https://x/)", true,
       FailureCause::tls_untrusted},
      {"SSL: no alternative certificate subject name matches target host name '127.0.0.2'", false,
       FailureCause::tls_untrusted},
      {"cannot read the CA file /nowhere/ca.pem", false, FailureCause::ca_file},
      {"CONNECT tunnel failed, response 407 (GET https://x/)", true, FailureCause::proxy_refused},
      {"Received HTTP code 407 from proxy after CONNECT", true, FailureCause::proxy_refused},
      {"User was rejected by the SOCKS5 server (1 1).", true, FailureCause::proxy_refused},
      {"Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server", true,
       FailureCause::proxy_unreachable},
      {"Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server", false,
       FailureCause::exchange_unreachable},
      {"Could not resolve host: perps.example", false, FailureCause::exchange_unreachable},
      {"Connection timed out after 15001 milliseconds", false, FailureCause::timeout},
  };
  for (const auto& c : cases) EXPECT_EQ(cause_of_transport_error(c.text, c.through_proxy), c.cause) << c.text;
}

TEST(StepReportText, ShowsTheAnswerAndTheHintOnlyWhenSomethingIsWrong) {
  StepReport step;
  step.number = 11;
  step.title = "签名请求";
  step.verdict = StepReport::Verdict::failed;
  step.detail = "交易所拒绝了签名的请求";
  step.answer = "HTTP 401: x-request-timestamp is outside the allowed window of 60 s";
  step.cause = FailureCause::clock_off;
  EXPECT_EQ(step_report_text(step, 12),
            "❌ [11/12] 签名请求: 交易所拒绝了签名的请求\n"
            "   交易所答复: HTTP 401: x-request-timestamp is outside the allowed window of 60 s\n"
            "   💡 可能原因: " +
                hint_of(FailureCause::clock_off));

  step.verdict = StepReport::Verdict::passed;
  step.answer.clear();
  step.detail = "签名消息：\n| line one\n| line two";
  EXPECT_EQ(step_report_text(step, 12),
            "✅ [11/12] 签名请求: 签名消息：\n"
            "     | line one\n"
            "     | line two");
}

}  // namespace
}  // namespace campaign_desk::app
