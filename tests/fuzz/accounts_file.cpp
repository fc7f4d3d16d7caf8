// The accounts-file reader over any text: it never throws, and nothing it
// reports or the program shows of what it read (the error, a locked
// account's reason, the proxy as listed, the strategy summary) holds 16 or
// more consecutive characters of a secret member's value: a `private_key`,
// or the user name and password of a `proxy`.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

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
      const std::string_view hidden = user_info(value.get_ref<const std::string&>());
      secrets.values.emplace_back(hidden);
      secrets.public_text += value.get_ref<const std::string&>().substr(0, value.get_ref<const std::string&>().find(hidden));
      secrets.public_text += '\n';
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

Secrets secrets_of(std::string_view input) {
  Secrets secrets;
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (const std::string_view member : {std::string_view("\"private_key\""), std::string_view("\"proxy\"")}) {
    for (auto found = input.find(member); found != std::string_view::npos; found = input.find(member, found + 1)) {
      const std::string_view raw = raw_value_after(input, found + member.size());
      if (raw.empty()) continue;
      const std::string_view hidden = member == "\"proxy\"" ? user_info(raw) : raw;
      if (hidden.empty()) continue;
      secrets.values.emplace_back(hidden);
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
  try {
    collect_decoded(LocatedJson::parse(input).value, false, "", secrets);
  } catch (const JsonTextError&) {
  }
  return secrets;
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
  std::string text = input;
  const AccountsFileRead read = read_accounts_text(text, nullptr);
  FUZZ_CHECK(text.empty());  // the text read was wiped
  FUZZ_CHECK((read.outcome == AccountsFileRead::Outcome::failed) == !read.error.empty());
  FUZZ_CHECK(read.outcome == AccountsFileRead::Outcome::loaded || read.accounts.empty());

  std::vector<std::string> shown = {read.error};
  for (const auto& account : read.accounts) {
    shown.push_back(account.locked_reason);
    shown.push_back(masked_proxy(account.proxy));
    shown.push_back(proxy_cell_text(account.proxy));
    shown.push_back(strategy_summary(account));
  }
  const auto shown_windows = windows_of(shown);
  if (shown_windows.empty()) return 0;

  const Secrets secrets = secrets_of(input);
  for (const auto& secret : secrets.values) {
    for (std::size_t i = 0; i + kWindow <= secret.size(); ++i) {
      const std::string_view window = std::string_view(secret).substr(i, kWindow);
      if (shown_windows.count(window) == 0) continue;
      // Text that the file also holds outside a secret may be shown.
      FUZZ_CHECK(secrets.public_text.find(window) != std::string::npos);
    }
  }
  return 0;
}
