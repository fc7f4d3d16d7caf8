/*
 * Keeps the account records and the global settings in memory, reads them from one file and writes
 * that whole file back at a save. Loading replaces the state in one locked step. The saving
 * setters change memory under mutex_, release it and then call save_accounts(), which takes
 * save_mutex_ first and mutex_ inside it; calling it with mutex_ held would reverse that order and
 * could deadlock. Secrets stay clear in memory where they could be opened and are sealed by
 * secrets_ as the text is built. A load can also block saves, and that block lasts until another
 * load.
 */
#include "accounts/account_store.h"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "accounts/account_checks.h"
#include "accounts/accounts_file.h"
#include "accounts/file_writing.h"
#include "common/console_output.h"
#include "common/diag_log.h"
#include "common/text.h"

namespace campaign_desk {
namespace {

std::filesystem::path key_file_beside(const std::filesystem::path& storage_file) {
  // The path is copied because replace_extension() edits in place: "data/accounts.json" gives
  // "data/accounts.key". Storage files that differ only in extension share one key file.
  return std::filesystem::path(storage_file).replace_extension(".key");
}

}  // namespace

// secrets_ is built from the member, since the parameter has been moved from by then;
// storage_file_ must therefore be declared before secrets_.
AccountStore::AccountStore(std::filesystem::path storage_file)
    : storage_file_(std::move(storage_file)), secrets_(key_file_beside(storage_file_)) {
  load_accounts();
}

// Reads and judges the file without mutex_ and takes the lock only to swap the result in, so
// readers see the old state or the new one, never a mixture. Changes in memory that were not saved
// are lost.
void AccountStore::load_accounts() {
  // On the diagnostic log: the file's own messages on standard output stay as they are.
  if (const auto warning = loose_mode_warning(storage_file_)) diag::logger("account_manager")->warn(*warning);
  // Taken before the read and stored with the accounts at the end: key_trouble_locked() explains
  // locked values by the key file as it was at this load.
  const KeyFileAtRead key_file = secrets_.look_at_key_file();
  AccountsFileRead read = read_accounts_file(storage_file_, &secrets_.vault());
  std::string problem;
  // A missing file is no problem: the store starts empty and may save. The other two outcomes set
  // `problem`, which leads to the copy below.
  switch (read.outcome) {
    case AccountsFileRead::Outcome::no_file:
    case AccountsFileRead::Outcome::loaded:
      break;
    case AccountsFileRead::Outcome::unrecognised:
      problem = "无法识别的文件格式";
      print_line("⚠️ 无法识别的文件格式，使用空配置");
      break;
    case AccountsFileRead::Outcome::failed:
      // `problem` must not stay empty here, even when the reader gave no text: empty means success
      // to load_problem() and would skip the copy below.
      problem = read.error.empty() ? std::string("加载失败") : read.error;
      print_line("加载账户失败：" + read.error);
      break;
  }
  std::string blocked;
  // Values still sealed for want of the passphrase must not lead to a rewrite. The block goes when
  // unlock_key_file() loads again.
  if (key_file.waits_for_passphrase)
    blocked = fmt::format("密钥文件 {} 有口令保护，尚未输入口令：本次运行不写入账户文件", secrets_.key_file().string());
  if (!problem.empty()) {
    // The store carries on empty; the file it could not take must survive the next save.
    try {
      // Once the copy exists, saves may overwrite the original.
      const auto copy = copy_aside(storage_file_, "unreadable");
      print_line("⚠️ 无法加载的账户文件已另存为：" + copy.string());
    } catch (const std::exception& error) {
      // Without a copy the original is the only one left, so saves are blocked. This reason
      // replaces the passphrase one if both apply.
      blocked = fmt::format("无法加载的账户文件未能另存（{}），本次运行不写入该文件", error.what());
      print_line("⚠️ " + blocked);
    }
  }
  // Values the inputs refuse, written into the file by hand: the accounts
  // stay as the file has them (and are saved back so), but do not run.
  mark_duplicate_wallets(read.accounts);
  for (const auto& account : read.accounts)
    if (const auto refusal = start_refusal(account)) print_line(refused_at_load_line(account, *refusal));
  std::lock_guard lock(mutex_);
  accounts_ = std::move(read.accounts);
  global_settings_ = std::move(read.global_settings);
  saves_blocked_ = std::move(blocked);
  load_problem_ = std::move(problem);
  key_file_at_read_ = key_file;
}

std::string AccountStore::load_problem() const {
  std::lock_guard lock(mutex_);
  return load_problem_;
}

std::string AccountStore::last_save_error() const {
  std::lock_guard lock(mutex_);
  return last_save_error_;
}

// The caller holds save_mutex_. Failures are thrown, because replace_master_key() needs them to
// undo its work. The text is built under mutex_ but written without it, so readers do not wait for
// the disk.
void AccountStore::write_accounts() {
  std::string text;
  {
    std::lock_guard lock(mutex_);
    if (!saves_blocked_.empty()) throw std::runtime_error(saves_blocked_);
    Json dicts = Json::array();
    // Trouble stops only new sealing. With account A locked and B unchanged, B's stored form is
    // written again; if B's private key was changed, file_dict() throws and the file on disk stays
    // as it was.
    const std::string trouble = key_trouble_locked();
    for (auto& account : accounts_) dicts.push_back(secrets_.file_dict(account, trouble));
    secrets_.reseal_settings(global_settings_, trouble);
    text = accounts_file_text(global_settings_, dicts);
  }
  write_file_atomically(storage_file_, text, 0600);
  std::lock_guard lock(mutex_);
  last_save_error_.clear();
  // The result is kept, so a mode that is still too wide is tried again at the next save.
  if (key_file_at_read_.mode_loose) key_file_at_read_.mode_loose = secrets_.narrow_key_file_mode();
}

// save_mutex_ covers both building and writing the text; otherwise a thread with an older text
// could write it over a newer one. A failure ends here and is left in last_save_error_.
void AccountStore::save_accounts() {
  std::lock_guard save_lock(save_mutex_);
  try {
    write_accounts();
  } catch (const std::exception& error) {
    print_line(fmt::format("保存账户失败：{}", error.what()));
    std::lock_guard lock(mutex_);
    last_save_error_ = error.what();
    return;
  }
  // Every value is now sealed under the current key: a replacement of the
  // master key that a process left half done ends here.
  secrets_.finish_pending_replacement();
}

Json AccountStore::get_global_settings() const {
  std::lock_guard lock(mutex_);
  return global_settings_;
}

// Replaces the whole object, so a webhook or alert block absent from `settings` is dropped. True
// means the settings were taken into memory; a failed write shows in last_save_error().
bool AccountStore::save_global_settings(const Json& settings) {
  if (!settings.is_object()) {
    print_line(fmt::format("保存全局设置失败：settings must be a map, got {}", settings.type_name()));
    return false;
  }
  {
    std::lock_guard lock(mutex_);
    global_settings_ = settings;
  }
  save_accounts();
  return true;
}

// Copies the block under the lock and opens the URL after releasing it. No block or no URL gives
// nullopt; a sealed URL that cannot be opened throws ProtectedValueError.
std::optional<WebhookSetting> AccountStore::webhook_setting() {
  Json webhook;
  {
    std::lock_guard lock(mutex_);
    const auto found = global_settings_.find(kWebhookSettingKey);
    if (found == global_settings_.end() || !found->is_object()) return std::nullopt;
    webhook = *found;
  }
  // A member of another type (written by hand) reads as missing.
  const auto text_of = [&](const char* key, std::string fallback) {
    const auto found = webhook.find(key);
    return found != webhook.end() && found->is_string() ? found->get<std::string>() : fallback;
  };
  const std::string stored = text_of(kWebhookUrlKey, "");
  if (stored.empty()) return std::nullopt;
  WebhookSetting setting;
  // Written by hand in the clear: taken as it is, and sealed at the next save.
  setting.url = KeyVault::is_sealed(stored) ? secrets_.open_setting(stored) : stored;
  setting.format = text_of("format", "json");
  setting.chat_id = text_of("chat_id", "");
  return setting;
}

bool AccountStore::save_webhook_setting(const std::optional<WebhookSetting>& setting) {
  {
    std::lock_guard lock(mutex_);
    if (!setting) {
      global_settings_.erase(kWebhookSettingKey);
    } else {
      // Members a newer program wrote into the block stay.
      const auto found = global_settings_.find(kWebhookSettingKey);
      Json webhook = found != global_settings_.end() && found->is_object() ? *found : Json::object();
      // Sealing may throw KeyNotAtHand. It works on a copy of the block, so the setting in memory
      // is then unchanged.
      webhook[kWebhookUrlKey] = secrets_.seal_setting(setting->url, key_trouble_locked());
      webhook["format"] = setting->format;
      if (setting->chat_id.empty())
        webhook.erase("chat_id");
      else
        webhook["chat_id"] = setting->chat_id;
      global_settings_[kWebhookSettingKey] = std::move(webhook);
    }
  }
  save_accounts();
  return last_save_error().empty();
}

AlertChoiceSetting AccountStore::alert_choices() const {
  AlertChoiceSetting choices;
  std::lock_guard lock(mutex_);
  const auto block = global_settings_.find(kAlertChoicesKey);
  if (block == global_settings_.end() || !block->is_object()) return choices;
  // Members and entries of another type (written by hand) read as missing.
  if (const auto off = block->find("off"); off != block->end() && off->is_array())
    for (const Json& kind : *off)
      if (kind.is_string()) choices.off.push_back(kind.get<std::string>());
  if (const auto severity = block->find("severity"); severity != block->end() && severity->is_object())
    for (auto it = severity->begin(); it != severity->end(); ++it)
      if (it.value().is_string()) choices.severity[it.key()] = it.value().get<std::string>();
  // An integer such as 60 is taken; 60.5 or "60" leaves the default.
  if (const auto digest = block->find("digest_seconds"); digest != block->end() && digest->is_number_integer())
    choices.digest_seconds = digest->get<std::int64_t>();
  return choices;
}

// Empty choices are erased, not written as empty members. Members this code does not know stay,
// and they also keep the block from being dropped as empty.
bool AccountStore::save_alert_choices(const AlertChoiceSetting& choices) {
  {
    std::lock_guard lock(mutex_);
    const auto found = global_settings_.find(kAlertChoicesKey);
    Json block = found != global_settings_.end() && found->is_object() ? *found : Json::object();
    if (choices.off.empty())
      block.erase("off");
    else
      block["off"] = choices.off;
    if (choices.severity.empty())
      block.erase("severity");
    else
      block["severity"] = choices.severity;
    if (choices.digest_seconds)
      block["digest_seconds"] = *choices.digest_seconds;
    else
      block.erase("digest_seconds");
    // Every kind told as the rules have it: nothing to keep.
    if (block.empty())
      global_settings_.erase(kAlertChoicesKey);
    else
      global_settings_[kAlertChoicesKey] = std::move(block);
  }
  save_accounts();
  return last_save_error().empty();
}

// The caller holds mutex_ for as long as it uses the pointer, which an added or removed account
// may invalidate. The text must match exactly, and of duplicate wallets only the first is found.
AccountInfo* AccountStore::find_account(const std::string& wallet_address) {
  const auto it = std::find_if(accounts_.begin(), accounts_.end(),
                               [&](const AccountInfo& account) { return account.wallet_address == wallet_address; });
  return it == accounts_.end() ? nullptr : &*it;
}

const AccountInfo* AccountStore::find_account(const std::string& wallet_address) const {
  // The other overload only searches, and its result leaves here as const again.
  return const_cast<AccountStore*>(this)->find_account(wallet_address);
}

bool AccountStore::add_account(const std::string& name, const std::string& wallet_address,
                               std::string_view private_key, const std::string& chain, const std::string& proxy,
                               bool save) {
  {
    // One lock covers the duplicate check and the insertion, so two threads cannot both add the
    // same wallet.
    std::lock_guard lock(mutex_);
    if (find_account(wallet_address)) return false;
    // An account without a key and with a proxy that carries no credentials needs no sealing, so
    // it can be added even during key trouble.
    if (!private_key.empty() || AccountSecrets::proxy_is_secret(proxy)) {
      std::string trouble = key_trouble_locked();
      if (!trouble.empty()) throw KeyNotAtHand(std::move(trouble));
    }
    AccountInfo account;
    account.name = name;
    account.wallet_address = wallet_address;
    std::string key(has_hex_prefix(private_key) ? private_key.substr(2) : private_key);  // "0X" as "0x"
    account.private_key = SecretText(std::move(key));
    account.chain = chain;
    account.proxy = proxy;
    accounts_.push_back(std::move(account));
  }
  if (save) save_accounts();
  return true;
}

// Removes the first match only and ends no session; logging out is the caller's part.
bool AccountStore::remove_account(const std::string& wallet_address, bool save) {
  {
    std::lock_guard lock(mutex_);
    const auto it = std::find_if(accounts_.begin(), accounts_.end(),
                                 [&](const AccountInfo& account) { return account.wallet_address == wallet_address; });
    if (it == accounts_.end()) return false;
    accounts_.erase(it);
  }
  if (save) save_accounts();
  return true;
}

// Returns a copy: edits to it do not reach the store, which is what update_account() is for.
std::optional<AccountInfo> AccountStore::get_account(const std::string& wallet_address) const {
  std::lock_guard lock(mutex_);
  const AccountInfo* account = find_account(wallet_address);
  return account ? std::optional<AccountInfo>(*account) : std::nullopt;
}

std::vector<AccountInfo> AccountStore::get_all_accounts() const {
  std::lock_guard lock(mutex_);
  return accounts_;
}

std::vector<AccountInfo> AccountStore::get_active_accounts() const {
  std::lock_guard lock(mutex_);
  std::vector<AccountInfo> active;
  std::copy_if(accounts_.begin(), accounts_.end(), std::back_inserter(active),
               [](const AccountInfo& account) { return account.is_active; });
  return active;
}

// `change` runs with mutex_ held and edits the stored record directly. Nothing is saved here; the
// edit reaches the file at the next save.
bool AccountStore::update_account(const std::string& wallet_address, const std::function<void(AccountInfo&)>& change) {
  std::lock_guard lock(mutex_);
  AccountInfo* account = find_account(wallet_address);
  if (!account) return false;
  change(*account);
  return true;
}

// The count covers all accounts, not those that were active: five accounts with two active give 5.
std::size_t AccountStore::reset_all_account_status() {
  std::size_t count = 0;
  {
    std::lock_guard lock(mutex_);
    for (auto& account : accounts_) account.is_active = false;
    count = accounts_.size();
  }
  save_accounts();
  return count;
}

// The caller holds mutex_, as both accounts_ and key_file_at_read_ are read.
std::string AccountStore::key_trouble_locked() const { return secrets_.trouble(accounts_, key_file_at_read_); }

std::string AccountStore::key_trouble() const {
  std::lock_guard lock(mutex_);
  return key_trouble_locked();
}

// The reload is needed because the records, the save block and key_file_at_read_ all date from
// when the key file was closed. It also discards edits made in memory meanwhile.
bool AccountStore::unlock_key_file(std::string_view passphrase) {
  if (!secrets_.unlock(passphrase)) return false;
  load_accounts();
  return true;
}

void AccountStore::replace_master_key(std::optional<std::string_view> passphrase, PassphraseCost cost) {
  // Held throughout: no other save runs between the steps.
  std::lock_guard save_lock(save_mutex_);
  {
    std::lock_guard lock(mutex_);
    // Both files are written: refused where the accounts file may not be,
    // and where a value cannot be opened to be sealed anew.
    if (!saves_blocked_.empty()) throw std::runtime_error(saves_blocked_);
    if (std::string trouble = key_trouble_locked(); !trouble.empty()) throw KeyNotAtHand(std::move(trouble));
  }
  // The rewrite calls write_accounts(), not save_accounts(): the latter would take save_mutex_ a
  // second time and swallow the error on which secrets_ puts the old key file back.
  secrets_.replace_master_key(
      passphrase, cost, [this] { write_accounts(); },
      [this](const std::string& failure) {
        // By the time this runs, write_accounts() has unwound and released mutex_, so it can be
        // taken here.
        std::lock_guard lock(mutex_);
        last_save_error_ = failure;
      });
}

std::vector<AccountInfo> AccountStore::forget_locked_values() {
  if (secrets_.needs_passphrase())
    throw KeyNotAtHand(
        fmt::format("密钥文件 {} 有口令保护：先输入口令，这些数据就能打开", secrets_.key_file().string()));
  std::vector<AccountInfo> changed;
  {
    std::lock_guard lock(mutex_);
    for (auto& account : accounts_) {
      if (!account.is_locked()) continue;
      AccountSecrets::forget_locked_values(account);
      // Copied after the clearing, so the caller gets the records as they now stand.
      changed.push_back(account);
    }
  }
  // One save follows all the clearing; with nothing locked the file is not touched.
  if (!changed.empty()) save_accounts();
  return changed;
}

}  // namespace campaign_desk
