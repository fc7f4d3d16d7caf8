/*
 * Finds out, step by step, whether a stored account can sign in to the exchange and send signed
 * requests, and names a likely cause when it cannot. run() walks a fixed table of State member
 * functions that share one State object: the store yields the account, its key and proxy yield the
 * sign-in object, and that yields the API client. The order therefore matters, and the first
 * failed step ends the run, while warnings and skipped steps let it go on. Errors are mapped to a
 * FailureCause, whose hint step_report_text prints. Details and answers pass through the Scrubber
 * before they are reported.
 */
#include "app/auth_diagnosis.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <chrono>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "accounts/account_display.h"
#include "accounts/account_input.h"
#include "accounts/account_manager.h"
#include "app/account_selection.h"
#include "app/proxy_probe.h"
#include "common/diag_log.h"
#include "common/json_forms.h"
#include "common/text.h"
#include "engine/quote_math.h"
#include "exchange/crypto/evm.h"
#include "exchange/crypto/hex.h"
#include "exchange/crypto/uuid.h"
#include "exchange/request_errors.h"
#include "exchange/standx_api.h"
#include "exchange/standx_auth_fixed.h"

namespace campaign_desk::app {
namespace {

using Verdict = StepReport::Verdict;

constexpr HttpTimeouts kClockTimeouts{std::chrono::seconds(15), std::chrono::seconds(15)};
constexpr std::chrono::seconds kProxyTimeout{15};
// A clock this far from the exchange's is worth a warning: signed requests
// carry the local time, and the exchange accepts them only within a window.
constexpr double kClockWarningSeconds = 5.0;
constexpr std::size_t kAnswerLength = 300;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Takes every secret it knows out of a text before it is shown.
class Scrubber {
 public:
  void add(WipedString secret) {
    // Shorter values are not kept, as masking them would blank out chance matches in ordinary
    // text. The minimum also exceeds the three characters of the mask, so each replacement
    // shortens the text and the loop below must end.
    if (secret.size() >= 6) secrets_.push_back(std::move(secret));
  }
  void add_key(std::string_view key) {
    // Only the digits are kept, so the key is masked with or without its prefix: "0x" plus the key
    // is shown as "0x***".
    if (key.rfind("0x", 0) == 0 || key.rfind("0X", 0) == 0) key.remove_prefix(2);
    add(std::string(key));
    // Texts may quote the key in lower case, and the search is case-sensitive. For a key already
    // in lower case this adds a harmless duplicate.
    add(ascii_lower(key));
  }
  void add_proxy(const std::string& proxy) { proxies_.push_back(proxy); }

  std::string operator()(std::string text) const {
    // Proxies are handled before the secrets, so redact_proxy_credentials sees a text from which
    // no secret has been cut yet.
    for (const auto& proxy : proxies_) text = redact_proxy_credentials(std::move(text), proxy);
    for (const auto& secret : secrets_) {
      for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) text.replace(at, secret.size(), "***");
    }
    return text;
  }

 private:
  // Wiped when the diagnosis ends.
  std::vector<WipedString> secrets_;
  std::vector<WipedString> proxies_;
};

StepReport verdict(Verdict kind, std::string detail, FailureCause cause = FailureCause::none, std::string answer = {}) {
  StepReport report;
  report.verdict = kind;
  report.detail = std::move(detail);
  report.cause = cause;
  report.answer = std::move(answer);
  return report;
}

// The answer inside a sign-in failure's text ("login failed: {...}").
std::string sign_in_answer(const SignInError& error) {
  const std::string text = error.what();
  // Drops the words before the JSON so that exchange_answer_text can parse it: with status 401, a
  // text like login failed: {"message":"expired"} is shown as "HTTP 401: expired". Without a brace
  // the whole text is used.
  const auto brace = text.find('{');
  return exchange_answer_text(error.status(), brace == std::string::npos ? text : text.substr(brace));
}

StepReport transport_failure(const std::exception& error, bool through_proxy) {
  // The exception type settles a timeout before the wording is looked at; through_proxy counts
  // only for other errors.
  const bool timed_out = dynamic_cast<const RequestTimeout*>(&error) != nullptr;
  return verdict(Verdict::failed, error.what(),
                 timed_out ? FailureCause::timeout : cause_of_transport_error(error.what(), through_proxy));
}

struct HostPort {
  std::string host;
  int port = 443;
};

HostPort host_port_of(const std::string& origin) {
  HostPort result;
  std::string authority = origin.substr(origin.find("://") + 3);
  const auto bracket = authority.find(']');
  const auto colon = authority.rfind(':');
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
    result.port = std::stoi(authority.substr(colon + 1));
    authority = authority.substr(0, colon);
  }
  // The brackets belong to the URL form and are not part of the host.
  if (!authority.empty() && authority.front() == '[') authority = authority.substr(1, authority.size() - 2);
  result.host = authority;
  return result;
}

// Puts the indent before every line, empty ones included, so "a\nb" with "| " becomes "| a\n| b".
// An empty text gives the indent alone.
std::string indented(const std::string& text, const std::string& indent) {
  std::string result;
  std::size_t start = 0;
  for (;;) {
    const auto end = text.find('\n', start);
    result += indent + text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (end == std::string::npos) return result;
    result += '\n';
    start = end + 1;
  }
}

}  // namespace

// Prefers the "message" member of a JSON object and otherwise shows the body itself, cut to
// kAnswerLength plus "...". A status of zero or less leaves out the HTTP prefix.
std::string exchange_answer_text(int status, const std::string& body) {
  std::string message = body;
  try {
    const Json parsed = parse_json_bounded(body);
    if (parsed.is_object() && parsed.contains("message")) message = json_to_text(parsed["message"]);
  } catch (const std::exception&) {  // not JSON, nested too deep, or a number beyond a double: shown as sent
  }
  if (message.size() > kAnswerLength) message = message.substr(0, kAnswerLength) + "...";
  return status > 0 ? fmt::format("HTTP {}: {}", status, message) : message;
}

// Every enumerator has its own case and there is no default, so a compiler that warns about
// unhandled enumerators points here when a cause is added.
std::string hint_of(FailureCause cause) {
  switch (cause) {
    case FailureCause::none:
      return "";
    case FailureCause::accounts_file:
      return "账户文件问题：用 --data-dir 指定数据目录（或设置 REAL_EXEC_DIR），用 campaign_desk accounts list 查看账户";
    case FailureCause::key_file:
      return "密钥文件缺失或不匹配：把加密该私钥时用的 accounts.key 放回 accounts.json 旁边，或删除后重新添加该账户";
    case FailureCause::wrong_key:
      return "私钥错误：保存的私钥无法用于这个钱包；用 campaign_desk accounts remove 删除后，用正确的私钥重新 add";
    case FailureCause::address_mismatch:
      return "地址不一致：私钥对应的地址与账户记录的钱包地址不同，私钥或钱包地址填错了；用正确的一对重新添加账户";
    case FailureCause::proxy_unreachable:
      return "代理无法连接：代理的地址或端口错误，或代理没有运行";
    case FailureCause::proxy_refused:
      return "代理拒绝连接：代理的用户名或密码错误，或代理不允许访问交易所；检查账户的代理 URL";
    case FailureCause::tls_untrusted:
      return "TLS 证书不受信任：交易所的证书无法用系统 CA（以及 --ca-file / CAMPAIGN_DESK_CA_FILE 给出的 CA）验证；"
             "检查交易所地址和 CA 文件，或网络中是否有拦截 HTTPS 的设备";
    case FailureCause::ca_file:
      return "CA 文件无法读取：检查 --ca-file / CAMPAIGN_DESK_CA_FILE 的路径";
    case FailureCause::exchange_unreachable:
      return "无法连接交易所：检查网络、防火墙和交易所地址（--perps-origin / --offchain-origin）";
    case FailureCause::timeout:
      return "请求超时：网络或代理太慢，或交易所没有响应";
    case FailureCause::clock_off:
      return "本机时钟偏差：签名请求带本机时间，超出交易所允许的时间窗口会被拒绝；请校准系统时钟（如 timedatectl set-ntp true）";
    case FailureCause::sign_in_refused:
      return "交易所拒绝了登录：见上面的答复；检查钱包地址和交易所地址";
    case FailureCause::request_refused:
      return "交易所拒绝了请求：见上面的答复";
  }
  return "";
}

// Classifies by the wording of the error, so it depends on the texts the HTTP layer and the proxy
// probe produce. The tests run from specific to general and the first match wins: a text that
// mentions both "socks" and "timed out" is put down to the proxy, not to a timeout.
FailureCause cause_of_transport_error(std::string_view text, bool through_proxy) {
  const std::string lowered = ascii_lower(text);
  if (contains(lowered, "cannot read the ca file")) return FailureCause::ca_file;
  if (contains(lowered, "certificate") || contains(lowered, "ssl peer") || contains(lowered, "self-signed") ||
      contains(lowered, "self signed"))
    return FailureCause::tls_untrusted;
  if (contains(lowered, "407") || contains(lowered, "proxy authentication") || contains(lowered, "socks") ||
      contains(lowered, "connect tunnel failed") || contains(lowered, "from proxy after connect"))
    return FailureCause::proxy_refused;
  if (contains(lowered, "timed out") || contains(lowered, "timeout")) return FailureCause::timeout;
  // The same wording means different things by route: "connection refused" blames the proxy when
  // one is in use, since that is the host being connected to, and the exchange otherwise.
  if (contains(lowered, "couldn't connect") || contains(lowered, "failed to connect") ||
      contains(lowered, "connection refused") || contains(lowered, "could not resolve"))
    return through_proxy ? FailureCause::proxy_unreachable : FailureCause::exchange_unreachable;
  // An unknown wording still gets a cause, chosen by the route alone.
  return through_proxy ? FailureCause::proxy_refused : FailureCause::exchange_unreachable;
}

std::string step_report_text(const StepReport& step, int step_count) {
  const char* mark = step.verdict == Verdict::passed    ? "✅"
                     : step.verdict == Verdict::warning ? "⚠️"
                     : step.verdict == Verdict::failed  ? "❌"
                                                        : "⏭️";
  std::string text = fmt::format("{} [{}/{}] {}", mark, step.number, step_count, step.title);
  if (!step.detail.empty()) {
    // Only the first line of the detail follows the title; the rest goes below it, indented. When
    // there is no line break, first_break is npos and substr takes the whole detail.
    const auto first_break = step.detail.find('\n');
    text += ": " + step.detail.substr(0, first_break);
    if (first_break != std::string::npos) text += "\n" + indented(step.detail.substr(first_break + 1), "     ");
  }
  if (!step.answer.empty()) text += "\n   交易所答复: " + step.answer;
  // A failure's hint is introduced as a possible cause, while a warning shows the hint by itself.
  // A passed step shows none even if a cause is set.
  if (step.cause != FailureCause::none && step.verdict != Verdict::passed)
    text += "\n   💡 " + std::string(step.verdict == Verdict::failed ? "可能原因: " : "") + hint_of(step.cause);
  return text;
}

// What the steps hand on to one another. The fields from manager down start empty and are filled
// by the step that obtains them, so a step may rely only on what the steps before it in the table
// have set.
struct AuthDiagnosis::State {
  std::filesystem::path accounts_file;
  std::string selector;
  ExchangeSettings settings;
  Reporter report;
  Scrubber scrub;

  std::function<void(AccountManager&)> open_store;
  std::unique_ptr<AccountManager> manager;
  AccountInfo account;
  // Stays empty for a direct connection. Later steps pass it to their requests and use has_value()
  // to decide whether a transport error may be the proxy's.
  std::optional<ProxyMap> proxy;
  // Exchange time minus local time in seconds; empty if the clock step could not measure it.
  std::optional<double> clock_offset;
  std::shared_ptr<StandXAuthFixed> auth;
  std::string signed_data;
  std::string message;
  std::string signature;
  // Created by the balance step, because it needs a signed-in auth.
  std::shared_ptr<StandXAPI> api;

  StepReport accounts_step() {
    const auto dir = accounts_file.parent_path();
    if (!std::filesystem::is_directory(dir))
      return verdict(Verdict::failed, "数据目录不存在: " + dir.string(), FailureCause::accounts_file);
    if (!std::filesystem::exists(accounts_file))
      return verdict(Verdict::failed, "找不到账户文件: " + accounts_file.string(), FailureCause::accounts_file);
    manager = std::make_unique<AccountManager>(accounts_file, std::make_shared<ExchangeSessionFactory>(settings));
    // The caller's opener works on the new manager before its load problem and accounts are read.
    if (open_store) open_store(*manager);
    if (const std::string problem = manager->load_problem(); !problem.empty())
      return verdict(Verdict::failed, fmt::format("账户文件无法读取（{}）：{}", accounts_file.string(), problem),
                     FailureCause::accounts_file);
    const auto accounts = manager->get_all_accounts();
    std::string listing;
    // Collected up front because two failures below list the accounts to choose from. Each entry
    // starts with a line break, so the list goes under the message.
    for (const auto& held : accounts) listing += fmt::format("\n{} {}", held.name, held.wallet_address);
    if (accounts.empty())
      return verdict(Verdict::failed, "账户文件中没有账户: " + accounts_file.string(), FailureCause::accounts_file);
    std::string wallet;
    if (selector.empty()) {
      // With no selector a single account is taken without asking, but several are a failure, so
      // the diagnosis never picks one by itself.
      if (accounts.size() > 1)
        return verdict(Verdict::failed, fmt::format("有 {} 个账户，请指定钱包地址或账户名称：{}", accounts.size(), listing),
                       FailureCause::accounts_file);
      wallet = accounts.front().wallet_address;
    } else {
      try {
        wallet = select_account(accounts, selector);
      } catch (const SelectionError& error) {
        return verdict(Verdict::failed, std::string(error.what()) + "\n可用的账户：" + listing, FailureCause::accounts_file);
      }
    }
    // The wallet comes from this manager's own list in its stored spelling, which is why the
    // lookup result is dereferenced without a test.
    account = *manager->get_account(wallet);
    return verdict(Verdict::passed, fmt::format("{}（{} 个账户）\n账户: {}  {}  链 {}", accounts_file.string(),
                                                accounts.size(), account.name, account.wallet_address,
                                                chain_cell_text(account.chain)));
  }

  StepReport key_step() {
    // A locked account is reported with its own reason first; testing for an empty key before that
    // could blame the key instead of the key file.
    if (account.is_locked()) return verdict(Verdict::failed, account.locked_reason, FailureCause::key_file);
    if (account.private_key.empty()) return verdict(Verdict::failed, "账户没有保存私钥", FailureCause::wrong_key);
    // The key and the proxy are registered before any later step runs, so errors from the exchange
    // or the network that quote them are already masked.
    scrub.add_key(account.private_key.str());
    if (!account.proxy.empty()) scrub.add_proxy(account.proxy);
    if (account.stored_private_key.empty())
      return verdict(Verdict::passed, "私钥在账户文件中是明文（下次保存时加密）");
    return verdict(Verdict::passed, "私钥已加密保存，用密钥文件 " + manager->key_file().string() + " 打开");
  }

  StepReport address_step() {
    const std::string_view key = account.private_key.str();
    // The form of the key is checked first, so an address is derived only from a key without a
    // known problem.
    if (const auto problem = private_key_problem(key)) return verdict(Verdict::failed, *problem, FailureCause::wrong_key);
    const std::string address = crypto::eip55_checksum_address(crypto::evm_address(key));
    // An EIP-55 address carries its checksum in the letter case, so the comparison ignores case; a
    // wallet stored in lower case still matches.
    if (ascii_lower(address) != ascii_lower(account.wallet_address))
      return verdict(Verdict::failed,
                     fmt::format("私钥对应的地址 {} 与账户记录的钱包 {} 不同", address, account.wallet_address),
                     FailureCause::address_mismatch);
    return verdict(Verdict::passed, "私钥对应的地址与钱包一致: " + address);
  }

  StepReport proxy_step() {
    if (account.proxy.empty()) return verdict(Verdict::skipped, "未设置代理（直连）");
    // Set before the probe and kept for all later requests. Skipping this step leaves the map
    // empty, which means a direct connection.
    proxy = make_proxy_map(account.proxy);
    const HostPort target = host_port_of(settings.perps_origin);
    const ProxyProbeResult probe = probe_proxy(account.proxy, target.host, target.port, kProxyTimeout);
    const std::string shown = masked_proxy(account.proxy);
    if (probe.ok)
      return verdict(Verdict::passed, fmt::format("{} 可用：已建立到 {}:{} 的隧道", shown, target.host, target.port));
    std::string detail = fmt::format("{}: {}", shown, probe.error);
    if (probe.connect_status > 0) detail += fmt::format("（代理答复 HTTP {}）", probe.connect_status);
    // A 407 from the proxy is a refusal of the credentials whatever the error text says; other
    // results are classified by their wording.
    const FailureCause cause = probe.connect_status == 407 ? FailureCause::proxy_refused
                                                           : cause_of_transport_error(probe.error, true);
    return verdict(Verdict::failed, detail, cause);
  }

  StepReport clock_step() {
    HttpRequest request;
    request.url = settings.perps_origin + "/api/query_symbol_info";
    request.timeouts = kClockTimeouts;
    HttpResponse response;
    try {
      response = perform_once(request, proxy, settings);
    } catch (const RequestError& error) {
      return transport_failure(error, false);
    }
    // Only the Date header is of interest, so the status of the answer is not judged.
    const auto date = response.header("Date");
    if (!date || date->empty())
      return verdict(Verdict::warning, fmt::format("交易所答复（HTTP {}）没有 Date header，无法测量时差", response.status));
    std::int64_t server_time = 0;
    try {
      server_time = parse_http_date(*date);
    } catch (const std::invalid_argument& error) {
      return verdict(Verdict::warning, fmt::format("无法读取交易所的 Date header：{}", error.what()));
    }
    // Read after the answer has arrived, so the time the answer took to travel counts as part of
    // the offset.
    const double local = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    clock_offset = static_cast<double>(server_time) - local;
    // With exchange time 1000 and local time 1006.2 the offset is -6.2: the local clock is ahead
    // and the step warns. It does not fail, so the signed request step can show whether the
    // exchange minds.
    if (std::fabs(*clock_offset) >= kClockWarningSeconds)
      return verdict(Verdict::warning, fmt::format("本机时钟与交易所相差 {:+.1f} 秒（交易所时间减本机时间）", *clock_offset),
                     FailureCause::clock_off);
    return verdict(Verdict::passed, fmt::format("时差 {:+.3f} 秒（交易所时间减本机时间，Date header 精度 1 秒）", *clock_offset));
  }

  StepReport prepare_step() {
    try {
      // The same object is used for signing, for the login and later by the API client, so it is
      // kept in the state.
      auth = std::make_shared<StandXAuthFixed>(account.wallet_address, std::string(account.private_key.str()), proxy, settings);
      signed_data = auth->prepare_signin();
    } catch (const SignInError& error) {
      return verdict(Verdict::failed, "交易所拒绝了 prepare-signin", FailureCause::sign_in_refused, sign_in_answer(error));
    } catch (const RequestError& error) {
      return transport_failure(error, proxy.has_value());
    }
    return verdict(Verdict::passed, fmt::format("已取得 signedData（JWT，{} 个字符）", signed_data.size()));
  }

  StepReport jwt_step() {
    Json payload;
    try {
      payload = StandXAuthFixed::parse_jwt(signed_data);
    } catch (const SignInError& error) {
      return verdict(Verdict::failed, std::string("signedData 不是可读的 JWT：") + error.what(),
                     FailureCause::sign_in_refused);
    }
    // A payload that is not an object is treated like one without a message, as find() is meant
    // for objects.
    const auto found = payload.is_object() ? payload.find("message") : payload.end();
    // Only a warning: message stays empty, and the next steps go on to sign and send a signature
    // of the empty text.
    if (found == payload.end())
      return verdict(Verdict::warning, "JWT 里没有 message，钱包将签名空文本", FailureCause::sign_in_refused);
    if (!found->is_string())
      return verdict(Verdict::failed, "JWT 的 message 不是文本", FailureCause::sign_in_refused);
    // Kept exactly as received, since the signature covers these bytes; the indented copy below is
    // for display only.
    message = found->get<std::string>();
    return verdict(Verdict::passed, "签名消息：\n" + indented(message, "| "));
  }

  StepReport signature_step() {
    try {
      signature = auth->sign_message_evm(message);
    } catch (const std::invalid_argument& error) {
      return verdict(Verdict::failed, error.what(), FailureCause::wrong_key);
    }
    // Masked from here on, both whole and without its first two characters. The whole form is
    // added first, so it is replaced in one piece before the shorter one is searched for.
    scrub.add(signature);
    scrub.add(signature.substr(2));
    crypto::EvmSignature bytes{};
    const crypto::Bytes decoded = crypto::hex_decode(signature);
    // Must come before the copy: the target is a fixed array, and a longer signature would be
    // written past its end.
    if (decoded.size() != bytes.size()) return verdict(Verdict::failed, "签名长度不是 65 字节", FailureCause::wrong_key);
    std::copy(decoded.begin(), decoded.end(), bytes.begin());
    // Checks the signature locally by recovering the signer from it. A mismatch shows up here,
    // before the exchange is asked, and so cannot be mistaken for a refusal by the exchange.
    const auto signer = crypto::recover_personal_message_signer(message, bytes);
    if (!signer || ascii_lower(*signer) != ascii_lower(account.wallet_address))
      return verdict(Verdict::failed,
                     fmt::format("签名恢复出的地址 {} 不是钱包 {}", signer ? crypto::eip55_checksum_address(*signer) : "（无）",
                                 account.wallet_address),
                     FailureCause::wrong_key);
    return verdict(Verdict::passed, "EIP-191 签名可恢复出钱包地址 " + crypto::eip55_checksum_address(*signer));
  }

  StepReport login_step() {
    Json answer;
    try {
      answer = auth->login(signed_data, signature);
    } catch (const SignInError& error) {
      const std::string shown = sign_in_answer(error);
      const std::string lowered = ascii_lower(shown);
      // The exchange's wording picks the cause, and the time words are tested first: an answer
      // that says "signature expired" points to the clock, not to the key.
      const FailureCause cause = contains(lowered, "expired") || contains(lowered, "timestamp") ? FailureCause::clock_off
                                 : contains(lowered, "signature") || contains(lowered, "wallet")
                                     ? FailureCause::wrong_key
                                     : FailureCause::sign_in_refused;
      return verdict(Verdict::failed, "交易所拒绝了登录", cause, shown);
    } catch (const RequestError& error) {
      return transport_failure(error, proxy.has_value());
    }
    // The token is registered before the step returns, so run() already masks it in this step's
    // own report.
    if (const auto token = auth->token()) scrub.add(*token);
    return verdict(Verdict::passed, "登录成功，别名: " + login_alias_text(answer));
  }

  StepReport balance_step() {
    Balance balance;
    try {
      // Stored before the request is made, so the client exists even when the balance query then
      // fails.
      api = std::make_shared<StandXAPI>(auth, proxy);
      balance = api->get_balance();
    } catch (const HttpStatusError& error) {
      return verdict(Verdict::failed, "交易所拒绝了余额查询", FailureCause::request_refused,
                     exchange_answer_text(error.status(), error.response_body()));
    } catch (const RequestError& error) {
      return transport_failure(error, proxy.has_value());
    }
    std::string figures;
    const std::pair<const char*, const AnswerField*> shown[] = {
        {"cross_available", &balance.cross_available}, {"equity", &balance.equity}, {"cross_balance", &balance.cross_balance}};
    for (const auto& [key, field] : shown) {
      // Fields the exchange left out are skipped; if none is present the step still passes,
      // because the query itself succeeded.
      if (field->present())
        figures += fmt::format("{}{} {}", figures.empty() ? "" : " | ", key, json_to_text(field->value()));
    }
    return verdict(Verdict::passed, figures.empty() ? "已读取余额" : "余额: " + figures);
  }

  // Cancels an order that cannot exist: the exchange has to check the body's
  // signature and its time before it can say so, and nothing changes.
  StepReport signed_request_step() {
    std::string id = crypto::uuid_v4();
    id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
    // Sixteen characters of a fresh UUID follow the prefix, which makes a match with a real order
    // id practically impossible.
    const std::string probe_id = "test_auth-" + id.substr(0, 16);
    // The level is remembered so that it can be put back once the request has been answered or
    // refused, before the report is built.
    const auto level = diag::logger(diag::kApiLogger)->level();
    diag::set_level(spdlog::level::critical);  // the expected refusal is no error of the program
    try {
      const Json answer = api->cancel_order(nullptr, probe_id);
      diag::set_level(level);
      return verdict(Verdict::passed, "交易所接受了请求签名与时间戳（撤销一个不存在的订单）: " + json_to_text(answer));
    } catch (const HttpStatusError& error) {
      diag::set_level(level);
      const std::string shown = exchange_answer_text(error.status(), error.response_body());
      // An error status is the expected outcome here. Only 401 is read as a rejected signature;
      // with any other status the request counts as having passed the signature and time checks.
      if (error.status() != 401)
        return verdict(Verdict::passed, "交易所接受了请求签名与时间戳（撤销一个不存在的订单，预期的答复 " + shown + "）");
      const std::string lowered = ascii_lower(shown);
      // The measured offset backs up the wording: a 401 that only says "unauthorized" is blamed on
      // the clock at an offset of -6.2 seconds, but not at 0.4.
      const bool clock = contains(lowered, "timestamp") || contains(lowered, "window") ||
                         (clock_offset && std::fabs(*clock_offset) >= kClockWarningSeconds);
      std::string detail = "交易所拒绝了签名的请求";
      if (clock_offset) detail += fmt::format("（测得时差 {:+.1f} 秒）", *clock_offset);
      return verdict(Verdict::failed, detail, clock ? FailureCause::clock_off : FailureCause::request_refused, shown);
    } catch (const RequestError& error) {
      diag::set_level(level);
      return transport_failure(error, proxy.has_value());
    }
  }

  StepReport campaign_step() {
    MakerPoints points;
    MakerHours hours;
    try {
      points = api->get_maker_points();
      hours = api->get_maker_hours();
    } catch (const HttpStatusError& error) {
      return verdict(Verdict::failed, "交易所拒绝了活动数据查询", FailureCause::request_refused,
                     exchange_answer_text(error.status(), error.response_body()));
    } catch (const RequestError& error) {
      return transport_failure(error, proxy.has_value());
    }
    // An absent value becomes a JSON null, so one test covers both a missing field and a null sent
    // by the exchange.
    const Json point = points.maker_point.value_or(Json());
    const Json hour = hours.total_eligible_hours.value_or(Json());
    return verdict(Verdict::passed,
                   fmt::format("Maker Points: {} | Maker Hours: {}", point.is_null() ? "N/A" : format_points(point),
                               hour.is_number() ? fmt::format("{:.2f}", hour.get<double>()) : json_to_text(hour)));
  }
};

// Only stores the inputs; no file or network is touched until run().
AuthDiagnosis::AuthDiagnosis(std::filesystem::path accounts_file, std::string account, ExchangeSettings settings,
                             Reporter report)
    : state_(std::make_unique<State>()) {
  state_->accounts_file = std::move(accounts_file);
  state_->selector = std::move(account);
  state_->settings = std::move(settings);
  state_->report = std::move(report);
}

// Defined here because destroying the unique_ptr needs the complete State type, which this source
// file defines.
AuthDiagnosis::~AuthDiagnosis() = default;

// Takes effect only if called before run(), whose first step invokes the opener.
void AuthDiagnosis::set_store_opener(std::function<void(AccountManager&)> opener) {
  state_->open_store = std::move(opener);
}

// Returns true when no step failed; warnings and skipped steps do not change that. The reporter
// gets each step as it ends, including the failed one that stops the run.
bool AuthDiagnosis::run() {
  using Step = StepReport (State::*)();
  static constexpr std::pair<const char*, Step> kSteps[] = {
      {"数据目录与账户文件", &State::accounts_step},
      {"打开私钥", &State::key_step},
      {"私钥与钱包地址", &State::address_step},
      {"代理", &State::proxy_step},
      {"时钟检查", &State::clock_step},
      {"prepare-signin", &State::prepare_step},
      {"JWT 与签名消息", &State::jwt_step},
      {"本地 EIP-191 签名", &State::signature_step},
      {"登录与别名", &State::login_step},
      {"签名读取（余额）", &State::balance_step},
      {"签名请求（请求签名与时间窗口）", &State::signed_request_step},
      {"活动数据（积分与 Maker Hours）", &State::campaign_step},
  };
  // Ties the table to kStepCount, which bounds the loop and is the total a caller can pass to
  // step_report_text.
  static_assert(std::size(kSteps) == kStepCount);
  State& state = *state_;
  for (int i = 0; i < kStepCount; ++i) {
    StepReport step;
    // Taken out of the table first: GCC 12 with UBSan miscompiles a call
    // through a member pointer read from the array in the call expression.
    const Step run_step = kSteps[i].second;
    try {
      step = (state.*run_step)();
    } catch (const std::exception& error) {
      // Catches what a step did not handle itself. It becomes a failure with no cause, so its text
      // is shown without a hint.
      step = verdict(Verdict::failed, error.what(), FailureCause::none);
    }
    step.number = i + 1;
    step.title = kSteps[i].first;
    // Runs after the step, so secrets registered during it are masked in its own texts too. The
    // title comes from the table and needs no masking.
    step.detail = state.scrub(step.detail);
    step.answer = state.scrub(step.answer);
    state.report(step);
    if (step.verdict == Verdict::failed) return false;
  }
  return true;
}

// Null until the balance step has created the client. A client may also be returned after a failed
// run, so the result of run() has to be checked as well.
std::shared_ptr<StandXAPI> AuthDiagnosis::client() const { return state_->api; }

// Masks only what the steps run so far have registered; before the key step nothing is known and
// the text comes back unchanged.
std::string AuthDiagnosis::scrubbed(std::string text) const { return state_->scrub(std::move(text)); }

}  // namespace campaign_desk::app
