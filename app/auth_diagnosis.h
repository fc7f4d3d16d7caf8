#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/exchange_settings.h"

namespace campaign_desk {
class AccountManager;
class StandXAPI;
}

namespace campaign_desk::app {

// The likely cause behind a failed step, each with its hint for the user.
enum class FailureCause {
  none,
  accounts_file,         // no data directory, accounts file or account
  key_file,              // a sealed key that cannot be opened
  wrong_key,             // the key is not a usable key, or not this wallet's
  address_mismatch,      // the key's address differs from the stored wallet
  proxy_unreachable,     // nothing answers at the proxy's address
  proxy_refused,         // the proxy answers but refuses (credentials, target)
  tls_untrusted,         // the exchange's certificate does not verify
  ca_file,               // the extra CA file cannot be read
  exchange_unreachable,  // no connection to the exchange
  timeout,               // the exchange or the proxy took too long
  clock_off,             // signed requests carry the local time, outside the exchange's window
  sign_in_refused,       // the exchange refused the sign-in for another reason
  request_refused,       // the exchange refused a request for another reason
};

// The hint shown under a failed step.
std::string hint_of(FailureCause cause);

// The likely cause of a transport failure, from its text (libcurl's wording);
// `through_proxy` tells a refused connection to the proxy from one to the exchange.
FailureCause cause_of_transport_error(std::string_view text, bool through_proxy);

// "HTTP 401: message" from an exchange's answer body (its "message" when it
// has one, cut to a few hundred characters); the body alone without a status.
std::string exchange_answer_text(int status, const std::string& body);

// What one step found.
struct StepReport {
  enum class Verdict { passed, warning, failed, skipped };
  int number = 0;
  std::string title;
  Verdict verdict = Verdict::passed;
  std::string detail;  // may span lines
  std::string answer;  // the exchange's answer on a failure: "HTTP 401: message"
  FailureCause cause = FailureCause::none;
};

// The report as printed lines: the verdict mark, "[n/12]", the title and the
// detail, then the answer and the hint.
std::string step_report_text(const StepReport& step, int step_count);

// Runs each step of an account's sign-in on its own, reporting each as it
// ends, and stops at the first failure: the accounts file and the account,
// the key opened, the key's address, the proxy, the clock check, prepare-
// signin, the JWT and its message, the local EIP-191 signature, login and
// alias, a signed read (balance), a request whose body is signed (time window),
// and the campaign figures.
//
// Nothing it reports holds the key, the token, a signature or a proxy
// password: every text passes a scrubber that knows them.
class AuthDiagnosis {
 public:
  static constexpr int kStepCount = 12;

  using Reporter = std::function<void(const StepReport&)>;

  AuthDiagnosis(std::filesystem::path accounts_file, std::string account, ExchangeSettings settings, Reporter report);
  ~AuthDiagnosis();

  // Called on the store right after it is read (to open a key file that has
  // a passphrase); what it throws fails the first step.
  void set_store_opener(std::function<void(AccountManager&)> opener);

  // True when no step failed.
  bool run();

  // After a run that passed: the signed-in client of the account.
  std::shared_ptr<StandXAPI> client() const;
  // The text with every secret the diagnosis met taken out.
  std::string scrubbed(std::string text) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace campaign_desk::app
