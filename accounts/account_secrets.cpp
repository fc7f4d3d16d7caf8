#include "accounts/account_secrets.h"

#include <algorithm>

#include <fmt/format.h>

#include "accounts/webhook_setting.h"
#include "common/console_output.h"
#include "common/diag_log.h"
#include "exchange/exchange_settings.h"

namespace campaign_desk {

KeyFileAtRead AccountSecrets::look_at_key_file() {
  const auto loose = vault_.loose_mode();
  if (loose)
    print_line(fmt::format("⚠️ 密钥文件 {} 的权限是 {:04o}，组或其他用户可以访问；下次保存时改回 0600",
                           vault_.key_file().string(), *loose));
  return KeyFileAtRead{loose.has_value(), vault_.needs_passphrase()};
}

bool AccountSecrets::narrow_key_file_mode() {
  vault_.tighten_mode();
  return vault_.loose_mode().has_value();
}

std::string AccountSecrets::trouble(const std::vector<AccountInfo>& accounts, const KeyFileAtRead& key_file) const {
  const auto locked = std::find_if(accounts.begin(), accounts.end(),
                                   [](const AccountInfo& account) { return account.is_locked(); });
  if (locked == accounts.end()) return {};
  const std::string file = vault_.key_file().string();
  if (key_file.waits_for_passphrase)
    return fmt::format("密钥文件 {} 有口令保护，尚未输入口令：输入口令后再添加（--passphrase-file、"
                       "CAMPAIGN_DESK_PASSPHRASE_FILE，或在终端输入）",
                       file);
  return fmt::format("账户 {} 的数据用另一个密钥加密，打不开（{}）。为免账户文件需要两个密钥，不会新建或换用密钥。"
                     "请放回原来的密钥文件 {}，或运行 campaign_desk accounts forget-locked 删除打不开的数据",
                     locked->name, locked->locked_reason, file);
}

bool AccountSecrets::proxy_is_secret(const std::string& proxy) { return redact_proxy_url(proxy) != proxy; }

Json AccountSecrets::file_dict(AccountInfo& account, const std::string& trouble) {
  Json dict = account.to_dict();
  const auto seal = [&](std::string_view clear, std::string& stored_form) -> std::string {
    // The form written last still holds this value: write the same bytes again.
    if (!stored_form.empty()) {
      try {
        // Under the current key only: a form sealed under a key being replaced is sealed anew.
        std::string opened = vault_.open(stored_form, account.wallet_address, /*current_key_only=*/true);
        const bool same = opened == clear;
        wipe(opened);
        if (same) return stored_form;
      } catch (const ProtectedValueError&) {
      }
    }
    // One key file: never seal under a key other than the one the locked
    // values need, nor make a new one beside them.
    if (!trouble.empty()) throw KeyNotAtHand(trouble);
    stored_form = vault_.seal(clear, account.wallet_address);
    return stored_form;
  };
  const std::string_view key = account.private_key.str();
  if (!key.empty() && !KeyVault::is_sealed(key)) {
    wipe(dict["private_key"].get_ref<std::string&>());
    dict["private_key"] = seal(key, account.stored_private_key);
  }
  if (!KeyVault::is_sealed(account.proxy) && proxy_is_secret(account.proxy)) {
    wipe(dict["proxy"].get_ref<std::string&>());
    dict["proxy"] = seal(account.proxy, account.stored_proxy);
  }
  return dict;
}

namespace {

// Binds a sealed setting to its place, as a wallet address binds an account's.
constexpr std::string_view kWebhookAssociatedData = "global_settings.webhook.url";

}  // namespace

std::string AccountSecrets::seal_setting(std::string_view clear, const std::string& trouble) {
  if (!trouble.empty()) throw KeyNotAtHand(trouble);
  return vault_.seal(clear, kWebhookAssociatedData);
}

std::string AccountSecrets::open_setting(std::string_view sealed) { return vault_.open(sealed, kWebhookAssociatedData); }

void AccountSecrets::reseal_settings(Json& global_settings, const std::string& trouble) {
  if (!trouble.empty() || !global_settings.is_object()) return;
  const auto webhook = global_settings.find(kWebhookSettingKey);
  if (webhook == global_settings.end() || !webhook->is_object()) return;
  const auto url = webhook->find(kWebhookUrlKey);
  if (url == webhook->end() || !url->is_string() || url->get_ref<const std::string&>().empty()) return;
  std::string& sealed = url->get_ref<std::string&>();
  if (!KeyVault::is_sealed(sealed)) {  // written into the file by hand
    std::string clear = vault_.seal(sealed, kWebhookAssociatedData);
    wipe(sealed);
    *url = std::move(clear);
    return;
  }
  try {
    vault_.open(sealed, kWebhookAssociatedData, /*current_key_only=*/true);
    return;  // already under the current key: the same bytes again
  } catch (const ProtectedValueError&) {
  }
  try {
    std::string clear = vault_.open(sealed, kWebhookAssociatedData);
    *url = vault_.seal(clear, kWebhookAssociatedData);
    wipe(clear);
  } catch (const ProtectedValueError&) {
    // Sealed under a key not at hand: written again as it is.
  }
}

void AccountSecrets::forget_locked_values(AccountInfo& account) {
  if (KeyVault::is_sealed(account.private_key.str())) {
    account.private_key = SecretText();
    account.stored_private_key.clear();
  }
  if (KeyVault::is_sealed(account.proxy)) {
    account.proxy.clear();
    account.stored_proxy.clear();
  }
  account.locked_reason.clear();
}

void AccountSecrets::replace_master_key(std::optional<std::string_view> passphrase, PassphraseCost cost,
                                        const std::function<void()>& rewrite,
                                        const std::function<void(const std::string&)>& failed) {
  // One left half done by an earlier process ends first.
  if (vault_.replacement_pending()) {
    rewrite();
    vault_.finish_key_replacement();
  }
  // The three steps of KeyVault::begin_key_replacement; the accounts file is
  // the middle one. A failure of it puts the old key file back.
  vault_.begin_key_replacement(passphrase, cost, /*may_create=*/true);
  try {
    step_done(ReplacementStep::key_file_with_both_keys);
    rewrite();
    step_done(ReplacementStep::accounts_sealed_anew);
  } catch (const std::exception& error) {
    failed(error.what());
    try {
      vault_.abandon_key_replacement();
    } catch (const std::exception& undo) {
      throw std::runtime_error(fmt::format("账户文件未能改写（{}），旧密钥文件也未能放回（{}）：现在要用新口令打开",
                                           error.what(), undo.what()));
    }
    throw;
  }
  finish_key_replacement();
  step_done(ReplacementStep::key_file_with_new_key);
}

void AccountSecrets::finish_pending_replacement() {
  if (vault_.replacement_pending()) finish_key_replacement();
}

void AccountSecrets::finish_key_replacement() {
  try {
    vault_.finish_key_replacement();
  } catch (const std::exception& error) {
    // Nothing is lost: the values open under the new key, and the old key
    // inside the key file opens only with it. The next save tries again.
    diag::logger("account_manager")
        ->warn("the key file still holds the replaced master key (sealed under the new one): {}", error.what());
  }
}

void AccountSecrets::step_done(ReplacementStep step) {
  if (replacement_observer_) replacement_observer_(step);
}

}  // namespace campaign_desk
