// The accounts-file reader over any text: it never throws, and nothing it
// reports or the program shows of what it read (the error, a locked
// account's reason, the proxy as listed, the strategy summary, the lines
// about an account that must not run) holds 16 or
// more consecutive characters of a secret member's value: a `private_key`,
// or the user name and password of a `proxy`.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "accounts/account_checks.h"
#include "accounts/account_display.h"
#include "accounts/accounts_file.h"
#include "common/json_forms.h"
#include "tests/fuzz/fuzz_check.h"

using namespace campaign_desk;

namespace {

constexpr std::size_t kWindow = 16;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The part of a proxy URL that the program hides: from after "://" (or the
// start) to the last "@"; nothing when there is no "@".
std::string_view user_info(std::string_view proxy) {
  const auto scheme_end = proxy.find("://");
  const std::size_t begin = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  const auto at = proxy.rfind('@');
  if (at == std::string_view::npos || at < begin) return {};
  return proxy.substr(begin, at - begin);
}

// The proxy as the program lists it: the user information and its "@" left out.
std::string without_user_info(std::string_view proxy, std::string_view hidden) {
  const std::size_t begin = static_cast<std::size_t>(hidden.data() - proxy.data());
  return std::string(proxy.substr(0, begin)) + std::string(proxy.substr(std::min(proxy.size(), begin + hidden.size() + 1)));
}

// Where the raw value after `"member"` and its colon lies in the text, read
// loosely (the text need not be JSON): a string up to its closing quote or
// the end, anything else up to the "," or "}" that closes it.
std::string_view raw_value_after(std::string_view text, std::size_t name_end) {
  std::size_t at = name_end;
  while (at < text.size() && is_blank(text[at])) ++at;
  if (at >= text.size() || text[at] != ':') return {};
  ++at;
  while (at < text.size() && is_blank(text[at])) ++at;
  const std::size_t begin = at;
  int depth = 0;
  bool in_string = false;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (in_string) {
      if (c == '\\') {
        ++at;
      } else if (c == '"') {
        in_string = false;
        if (depth == 0) return text.substr(begin + 1, at - begin - 1);
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      if (depth == 0) break;
      if (--depth == 0) return text.substr(begin, at + 1 - begin);
    } else if (c == ',' && depth == 0) {
      break;
    }
  }
  if (in_string && depth == 0 && begin < text.size()) return text.substr(begin + 1);
  return text.substr(begin, at - begin);
}

struct Secrets {
  std::vector<std::string> values;  // raw and decoded
  struct Span {
    std::size_t begin;
    std::size_t end;
    bool in_string;  // it begins inside a string literal
  };
  std::vector<Span> raw_spans;  // where the raw ones stand in the input
  std::string public_text;          // the input without the raw secret values, and the decoded texts that are not secret
};

void collect_decoded(const Json& value, bool secret, const std::string& member, Secrets& secrets);

void collect_all_text(const Json& value, std::string& into) {
  if (value.is_string()) {
    into += value.get_ref<const std::string&>();
    into += '\n';
  } else if (value.is_structured()) {
    for (auto it = value.begin(); it != value.end(); ++it) collect_all_text(*it, into);
  } else {
    into += value.dump();
    into += '\n';
  }
}

void collect_decoded(const Json& value, bool secret, const std::string& member, Secrets& secrets) {
  if (secret) {
    if (member == "proxy" && value.is_string()) {
      const std::string& proxy = value.get_ref<const std::string&>();
      const std::string_view hidden = user_info(proxy);
      secrets.values.emplace_back(hidden);
      if (!hidden.empty()) secrets.public_text += without_user_info(proxy, hidden) + "\n";
    } else {
      std::string all;
      collect_all_text(value, all);
      secrets.values.push_back(std::move(all));
    }
    return;
  }
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      secrets.public_text += it.key();
      secrets.public_text += '\n';
      collect_decoded(it.value(), it.key() == "private_key" || it.key() == "proxy", it.key(), secrets);
    }
  } else if (value.is_array()) {
    for (const auto& element : value) collect_decoded(element, false, "", secrets);
  } else if (value.is_string()) {
    secrets.public_text += value.get_ref<const std::string&>();
    secrets.public_text += '\n';
  }
}

// Where a string literal begins, as a JSON reader scanning from the start
// sees the text: a quote that is escaped, or that closes a string, begins none.
std::vector<bool> string_starts(std::string_view text) {
  std::vector<bool> starts(text.size(), false);
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (in_string) {
      if (text[i] == '\\') {
        ++i;
      } else if (text[i] == '"') {
        in_string = false;
      }
    } else if (text[i] == '"') {
      in_string = true;
      starts[i] = true;
    }
  }
  return starts;
}

Secrets secrets_of(std::string_view input) {
  Secrets secrets;
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  std::string redacted;  // the proxies as listed, which are no secret
  const std::vector<bool> starts = string_starts(input);
  for (const std::string_view member : {std::string_view("\"private_key\""), std::string_view("\"proxy\"")}) {
    for (auto found = input.find(member); found != std::string_view::npos; found = input.find(member, found + 1)) {
      // Only a member name of its own: inside another text (`"a \"private_key\": …"`) it names nothing.
      if (!starts[found]) continue;
      const std::string_view raw = raw_value_after(input, found + member.size());
      if (raw.empty()) continue;
      const std::string_view hidden = member == "\"proxy\"" ? user_info(raw) : raw;
      if (hidden.empty()) continue;
      secrets.values.emplace_back(hidden);
      if (member == "\"proxy\"") redacted += without_user_info(raw, hidden) + "\n";
      const std::size_t raw_begin = static_cast<std::size_t>(raw.data() - input.data());
      const bool string_value = raw_begin > 0 && input[raw_begin - 1] == '"';
      secrets.raw_spans.push_back({static_cast<std::size_t>(hidden.data() - input.data()),
                                   static_cast<std::size_t>(hidden.data() - input.data()) + hidden.size(),
                                   string_value || hidden.data() != raw.data()});
      const std::size_t begin = static_cast<std::size_t>(hidden.data() - input.data());
      spans.emplace_back(begin, begin + hidden.size());
    }
  }
  // The input with every secret span taken out, each leaving a line break.
  std::vector<char> taken(input.size(), 0);
  for (const auto& [begin, end] : spans)
    for (std::size_t i = begin; i < end; ++i) taken[i] = 1;
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (!taken[i]) {
      secrets.public_text += input[i];
    } else if (i == 0 || !taken[i - 1]) {
      secrets.public_text += '\n';
    }
  }
  secrets.public_text += '\n';
  secrets.public_text += redacted;
  try {
    collect_decoded(LocatedJson::parse(input).value, false, "", secrets);
  } catch (const JsonTextError&) {
  }
  return secrets;
}

// A character of the same kind in its place (digit for digit, hex letter
// for hex letter, other letter for other letter), so that the text still
// parses the same way while every copy of it reads differently.
char rotated(char c) {
  const auto within = [c](char first, char last) { return static_cast<char>(c == last ? first : c + 1); };
  if (c >= '0' && c <= '9') return within('0', '9');
  if (c >= 'a' && c <= 'f') return within('a', 'f');
  if (c >= 'g' && c <= 'z') return within('g', 'z');
  if (c >= 'A' && c <= 'F') return within('A', 'F');
  if (c >= 'G' && c <= 'Z') return within('G', 'Z');
  return c;
}

// The input with the characters of every raw secret changed as above, in
// string literals only (true, null and numbers keep their form); escapes
// ("\u0041", "\n") and the sealed form's prefix stay as they are.
std::string with_secrets_changed(const std::string& input, const Secrets& secrets) {
  std::string changed = input;
  for (const auto& span : secrets.raw_spans) {
    std::size_t at = span.begin;
    bool in_string = span.in_string;
    if (std::string_view(input).substr(span.begin, span.end - span.begin).rfind("enc:v1:", 0) == 0) at += 7;
    while (at < span.end) {
      if (in_string && input[at] == '\\') {
        at += at + 1 < span.end && input[at + 1] == 'u' ? 6 : 2;
        continue;
      }
      if (input[at] == '"') {
        in_string = !in_string;
      } else if (in_string) {
        changed[at] = rotated(input[at]);
      }
      ++at;
    }
  }
  return changed;
}

struct Shown {
  AccountsFileRead::Outcome outcome;
  std::vector<std::string> texts;
};

// What the program reports and shows of what it read.
Shown shown_of(const std::string& input) {
  std::string text = input;
  const AccountsFileRead read = read_accounts_text(text, nullptr);
  FUZZ_CHECK(text.empty());  // the text read was wiped
  FUZZ_CHECK((read.outcome == AccountsFileRead::Outcome::failed) == !read.error.empty());
  FUZZ_CHECK(read.outcome == AccountsFileRead::Outcome::loaded || read.accounts.empty());
  Shown shown{read.outcome, {read.error}};
  std::vector<AccountInfo> accounts = read.accounts;
  mark_duplicate_wallets(accounts);
  for (const auto& account : accounts) {
    // What loading prints, and starting logs, about an account that must not run.
    if (const auto refusal = start_refusal(account)) {
      shown.texts.push_back(refused_at_load_line(account, *refusal));
      shown.texts.push_back(refused_start_line(account, *refusal));
      shown.texts.push_back(refused_apply_line(account, *refusal));
    }
    shown.texts.push_back(account.locked_reason);
    shown.texts.push_back(masked_proxy(account.proxy));
    shown.texts.push_back(proxy_cell_text(account.proxy));
    shown.texts.push_back(strategy_summary(account));
  }
  return shown;
}

// Every window of kWindow bytes of the texts.
std::unordered_set<std::string_view> windows_of(const std::vector<std::string>& texts) {
  std::unordered_set<std::string_view> windows;
  for (const auto& text : texts)
    for (std::size_t i = 0; i + kWindow <= text.size(); ++i) windows.insert(std::string_view(text).substr(i, kWindow));
  return windows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const Shown shown = shown_of(input);
  const auto shown_windows = windows_of(shown.texts);
  if (shown_windows.empty()) return 0;

  const Secrets secrets = secrets_of(input);
  std::optional<Shown> changed;  // what shows when every secret reads differently
  for (const auto& secret : secrets.values) {
    for (std::size_t i = 0; i + kWindow <= secret.size(); ++i) {
      const std::string_view window = std::string_view(secret).substr(i, kWindow);
      if (shown_windows.count(window) == 0) continue;
      // Text that the file also holds outside a secret may be shown.
      if (secrets.public_text.find(window) != std::string::npos) continue;
      // So may the program's own words: what still shows when the secret
      // reads differently did not come from it.
      if (!changed) changed = shown_of(with_secrets_changed(input, secrets));
      if (changed->outcome == shown.outcome && windows_of(changed->texts).count(window) != 0) continue;
      FUZZ_CHECK(changed->outcome != shown.outcome);  // the same reading showed the secret
    }
  }
  return 0;
}
