// Proxy credentials stay out of every text that can be logged or shown: the
// "Using proxy" line and the errors libcurl writes about a proxy.
#include <gtest/gtest.h>

#include <string>

#include "exchange/exchange_settings.h"
#include "exchange/http_client.h"
#include "exchange/request_errors.h"

namespace campaign_desk {
namespace {

struct RedactCase {
  const char* url;
  const char* expected;
};

TEST(ProxyRedaction, UserInfoIsTakenOutWhateverThePasswordHolds) {
  const RedactCase cases[] = {
      {"http://user:secret@proxy.example:8080", "http://proxy.example:8080"},
      {"socks5://user:secret@127.0.0.1:1080", "socks5://127.0.0.1:1080"},
      {"http://user@proxy.example:8080", "http://proxy.example:8080"},
      {"http://proxy.example:8080", "http://proxy.example:8080"},
      {"http://proxy.example:8080/", "http://proxy.example:8080/"},
      {"http://user:pa/ss@proxy.example:8080", "http://proxy.example:8080"},
      {"http://user:p#ss@proxy.example:8080", "http://proxy.example:8080"},
      {"socks5://u:p?w@h:1080", "socks5://h:1080"},
      {"http://user:p@ss@proxy.example:8080", "http://proxy.example:8080"},
      {"user:secret@proxy.example:8080", "proxy.example:8080"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_proxy_url(c.url), c.expected) << c.url;
}

TEST(ProxyRedaction, CredentialsAreErasedFromTextsThatQuoteTheProxy) {
  const std::string proxy = "http://trader:pa/ss#1@127.0.0.1:3128";
  EXPECT_EQ(redact_proxy_credentials("Unsupported proxy syntax in '" + proxy + "'", proxy),
            "Unsupported proxy syntax in 'http://127.0.0.1:3128'");
  EXPECT_EQ(redact_proxy_credentials("bad password pa/ss#1 given", proxy), "bad password  given");
  EXPECT_EQ(redact_proxy_credentials("nothing of it here", proxy), "nothing of it here");
  EXPECT_EQ(redact_proxy_credentials("no credentials", "http://127.0.0.1:3128"), "no credentials");
}

// libcurl quotes the whole proxy URL when it cannot use it.
TEST(ProxyRedaction, ProxyThatLibcurlRefusesFailsWithoutShowingThePassword) {
  const char* proxies[] = {"ftp://trader:Secr3t-pw@127.0.0.1:1", "http://trader:Secr3t/pw@127.0.0.1:1",
                           "http://trader:Secr3t#pw@127.0.0.1:1"};
  for (const char* proxy : proxies) {
    HttpRequest request;
    request.url = "https://127.0.0.1:9/api/query_symbol_info";
    HttpSession session(ProxyMap{{"http", proxy}, {"https", proxy}}, ExchangeSettings{});
    try {
      session.perform(request);
      ADD_FAILURE() << "no error for an unusable proxy";
    } catch (const RequestError& error) {
      const std::string text = error.what();
      EXPECT_EQ(text.find("Secr3t"), std::string::npos) << text;
    }
  }
}

}  // namespace
}  // namespace campaign_desk
