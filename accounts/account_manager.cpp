#include "accounts/account_manager.h"

#include <algorithm>
#include <string_view>
#include <iostream>

#include <fmt/format.h>

#include "accounts/account_checks.h"
#include "accounts/accounts_file.h"
#include "accounts/effective_settings.h"
#include "accounts/file_writing.h"
#include "common/console_output.h"
#include "common/diag_log.h"
#include "common/exception_text.h"
#include "common/text.h"
#include "exchange/exchange_settings.h"

namespace campaign_desk {
namespace {

std::filesystem::path key_file_beside(const std::filesystem::path& storage_file) {
  return std::filesystem::path(storage_file).replace_extension(".key");
}

// Whether a proxy URL carries a user name or password (and so is sealed in the file).
bool has_credentials(const std::string& proxy) { return redact_proxy_url(proxy) != proxy; }

}  // namespace

AccountManager::AccountManager(std::filesystem::path storage_file)
    : AccountManager(std::move(storage_file), std::make_shared<NoExchangeSessions>()) {}

AccountManager::AccountManager(std::filesystem::path storage_file, std::shared_ptr<SessionFactory> sessions)
    : storage_file_(std::move(storage_file)), sessions_(std::move(sessions)), vault_(key_file_beside(storage_file_)) {
  load_accounts();
}

AccountManager::~AccountManager() = default;

// ---------------------------------------------------------------- the store

void AccountManager::load_accounts() {
  // On the diagnostic log: the file's own messages on standard output stay as they are.
  if (const auto warning = loose_mode_warning(storage_file_)) diag::logger("account_manager")->warn(*warning);
  // Like ssh with its keys: a key file others can read is named, and narrowed
  // at the next save.
  const auto loose = vault_.loose_mode();
  if (loose)
    print_line(fmt::format("⚠️ 密钥文件 {} 的权限是 {:04o}，组或其他用户可以访问；下次保存时改回 0600",
                           vault_.key_file().string(), *loose));
  const bool waits_for_passphrase = vault_.needs_passphrase();
  AccountsFileRead read = read_accounts_file(storage_file_, &vault_);
  std::string problem;
  switch (read.outcome) {
    case AccountsFileRead::Outcome::no_file:
    case AccountsFileRead::Outcome::loaded:
      break;
    case AccountsFileRead::Outcome::unrecognised:
      problem = "无法识别的文件格式";
      print_line("⚠️ 无法识别的文件格式，使用空配置");
      break;
    case AccountsFileRead::Outcome::failed:
      problem = read.error.empty() ? std::string("加载失败") : read.error;
      print_line("加载账户失败：" + read.error);
      break;
  }
  std::string blocked;
  if (waits_for_passphrase)
    blocked = fmt::format("密钥文件 {} 有口令保护，尚未输入口令：本次运行不写入账户文件", vault_.key_file().string());
  if (!problem.empty()) {
    // The store carries on empty; the file it could not take must survive the next save.
    try {
      const auto copy = copy_aside(storage_file_, "unreadable");
      print_line("⚠️ 无法加载的账户文件已另存为：" + copy.string());
    } catch (const std::exception& error) {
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
  key_file_mode_loose_ = loose.has_value();
  waits_for_passphrase_ = waits_for_passphrase;
}

std::string AccountManager::load_problem() const {
  std::lock_guard lock(mutex_);
  return load_problem_;
}

std::string AccountManager::last_save_error() const {
  std::lock_guard lock(mutex_);
  return last_save_error_;
}

Json AccountManager::file_dict(AccountInfo& account, bool may_seal_new) {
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
    if (!may_seal_new) throw KeyNotAtHand(key_trouble_locked());
    stored_form = vault_.seal(clear, account.wallet_address);
    return stored_form;
  };
  const std::string_view key = account.private_key.str();
  if (!key.empty() && !KeyVault::is_sealed(key)) {
    wipe(dict["private_key"].get_ref<std::string&>());
    dict["private_key"] = seal(key, account.stored_private_key);
  }
  if (!KeyVault::is_sealed(account.proxy) && has_credentials(account.proxy)) {
    wipe(dict["proxy"].get_ref<std::string&>());
    dict["proxy"] = seal(account.proxy, account.stored_proxy);
  }
  return dict;
}

void AccountManager::write_accounts() {
  std::string text;
  {
    std::lock_guard lock(mutex_);
    if (!saves_blocked_.empty()) throw std::runtime_error(saves_blocked_);
    Json dicts = Json::array();
    const bool may_seal_new = key_trouble_locked().empty();
    for (auto& account : accounts_) dicts.push_back(file_dict(account, may_seal_new));
    text = accounts_file_text(global_settings_, dicts);
  }
  write_file_atomically(storage_file_, text, 0600);
  std::lock_guard lock(mutex_);
  last_save_error_.clear();
  if (key_file_mode_loose_) {
    vault_.tighten_mode();
    key_file_mode_loose_ = vault_.loose_mode().has_value();
  }
}

void AccountManager::save_accounts() {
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
  if (vault_.replacement_pending()) finish_key_replacement();
}

void AccountManager::finish_key_replacement() {
  try {
    vault_.finish_key_replacement();
  } catch (const std::exception& error) {
    // Nothing is lost: the values open under the new key, and the old key
    // inside the key file opens only with it. The next save tries again.
    diag::logger("account_manager")
        ->warn("the key file still holds the replaced master key (sealed under the new one): {}", error.what());
  }
}

Json AccountManager::get_global_settings() const {
  std::lock_guard lock(mutex_);
  return global_settings_;
}

bool AccountManager::save_global_settings(const Json& settings) {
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

AccountInfo* AccountManager::find_account(const std::string& wallet_address) {
  const auto it = std::find_if(accounts_.begin(), accounts_.end(),
                               [&](const AccountInfo& account) { return account.wallet_address == wallet_address; });
  return it == accounts_.end() ? nullptr : &*it;
}

const AccountInfo* AccountManager::find_account(const std::string& wallet_address) const {
  return const_cast<AccountManager*>(this)->find_account(wallet_address);
}

bool AccountManager::add_account(const std::string& name, const std::string& wallet_address,
                                 std::string_view private_key, const std::string& chain, const std::string& proxy,
                                 bool save) {
  {
    std::lock_guard lock(mutex_);
    if (find_account(wallet_address)) return false;
    if (!private_key.empty() || has_credentials(proxy)) {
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

bool AccountManager::remove_account(const std::string& wallet_address) {
  std::shared_ptr<Entry> session;
  {
    // One lock section: a login stores its session only while the account is
    // in the list (checked under this lock), so once the record is gone no
    // login can add a session, and the one stored before goes with it.
    std::lock_guard lock(mutex_);
    const auto it = std::find_if(accounts_.begin(), accounts_.end(),
                                 [&](const AccountInfo& account) { return account.wallet_address == wallet_address; });
    if (it == accounts_.end()) return false;
    accounts_.erase(it);
    const auto held = std::find_if(registry_.begin(), registry_.end(),
                                   [&](const auto& entry) { return entry->wallet_address == wallet_address; });
    if (held != registry_.end()) {
      session = *held;
      registry_.erase(held);
    }
  }
  if (session) close_session(*session);  // stops a running grinder, outside the lock
  save_accounts();
  return true;
}

std::optional<AccountInfo> AccountManager::get_account(const std::string& wallet_address) const {
  std::lock_guard lock(mutex_);
  const AccountInfo* account = find_account(wallet_address);
  return account ? std::optional<AccountInfo>(*account) : std::nullopt;
}

std::vector<AccountInfo> AccountManager::get_all_accounts() const {
  std::lock_guard lock(mutex_);
  return accounts_;
}

std::vector<AccountInfo> AccountManager::get_active_accounts() const {
  std::lock_guard lock(mutex_);
  std::vector<AccountInfo> active;
  std::copy_if(accounts_.begin(), accounts_.end(), std::back_inserter(active),
               [](const AccountInfo& account) { return account.is_active; });
  return active;
}

bool AccountManager::update_account(const std::string& wallet_address,
                                    const std::function<void(AccountInfo&)>& change) {
  std::lock_guard lock(mutex_);
  AccountInfo* account = find_account(wallet_address);
  if (!account) return false;
  change(*account);
  return true;
}

std::size_t AccountManager::reset_all_account_status() {
  std::size_t count = 0;
  {
    std::lock_guard lock(mutex_);
    for (auto& account : accounts_) account.is_active = false;
    count = accounts_.size();
  }
  save_accounts();
  return count;
}

// ---------------------------------------------------------------- the key file

std::string AccountManager::key_trouble_locked() const {
  const auto locked = std::find_if(accounts_.begin(), accounts_.end(),
                                   [](const AccountInfo& account) { return account.is_locked(); });
  if (locked == accounts_.end()) return {};
  const std::string file = vault_.key_file().string();
  if (waits_for_passphrase_)
    return fmt::format("密钥文件 {} 有口令保护，尚未输入口令：输入口令后再添加（--passphrase-file、"
                       "CAMPAIGN_DESK_PASSPHRASE_FILE，或在终端输入）",
                       file);
  return fmt::format("账户 {} 的数据用另一个密钥加密，打不开（{}）。为免账户文件需要两个密钥，不会新建或换用密钥。"
                     "请放回原来的密钥文件 {}，或运行 campaign_desk accounts forget-locked 删除打不开的数据",
                     locked->name, locked->locked_reason, file);
}

std::string AccountManager::key_trouble() const {
  std::lock_guard lock(mutex_);
  return key_trouble_locked();
}

bool AccountManager::needs_passphrase() { return vault_.needs_passphrase(); }

bool AccountManager::has_passphrase() { return vault_.has_passphrase(); }

bool AccountManager::unlock_key_file(std::string_view passphrase) {
  if (!vault_.unlock(passphrase)) return false;
  load_accounts();
  return true;
}

bool AccountManager::passphrase_matches(std::string_view passphrase) { return vault_.passphrase_opens(passphrase); }

void AccountManager::set_passphrase(std::string_view passphrase, PassphraseCost cost) {
  replace_master_key(passphrase, cost);
}

void AccountManager::remove_passphrase() { replace_master_key(std::nullopt, PassphraseCost::standard()); }

void AccountManager::replace_master_key(std::optional<std::string_view> passphrase, PassphraseCost cost) {
  // Held throughout: no other save runs between the steps.
  std::lock_guard save_lock(save_mutex_);
  {
    std::lock_guard lock(mutex_);
    // Both files are written: refused where the accounts file may not be,
    // and where a value cannot be opened to be sealed anew.
    if (!saves_blocked_.empty()) throw std::runtime_error(saves_blocked_);
    if (std::string trouble = key_trouble_locked(); !trouble.empty()) throw KeyNotAtHand(std::move(trouble));
  }
  // One left half done by an earlier process ends first.
  if (vault_.replacement_pending()) {
    write_accounts();
    vault_.finish_key_replacement();
  }
  // The three steps of KeyVault::begin_key_replacement; the accounts file is
  // the middle one. A failure of it puts the old key file back.
  vault_.begin_key_replacement(passphrase, cost, /*may_create=*/true);
  try {
    step_done(KeyReplacementStep::key_file_with_both_keys);
    write_accounts();
    step_done(KeyReplacementStep::accounts_sealed_anew);
  } catch (const std::exception& error) {
    {
      std::lock_guard lock(mutex_);
      last_save_error_ = error.what();
    }
    try {
      vault_.abandon_key_replacement();
    } catch (const std::exception& undo) {
      throw std::runtime_error(fmt::format("账户文件未能改写（{}），旧密钥文件也未能放回（{}）：现在要用新口令打开",
                                           error.what(), undo.what()));
    }
    throw;
  }
  finish_key_replacement();
  step_done(KeyReplacementStep::key_file_with_new_key);
}

void AccountManager::step_done(KeyReplacementStep step) {
  if (key_replacement_observer_) key_replacement_observer_(step);
}

void AccountManager::set_key_replacement_observer(std::function<void(KeyReplacementStep)> observer) {
  key_replacement_observer_ = std::move(observer);
}

std::vector<AccountInfo> AccountManager::forget_locked_values() {
  if (vault_.needs_passphrase())
    throw KeyNotAtHand(fmt::format("密钥文件 {} 有口令保护：先输入口令，这些数据就能打开", vault_.key_file().string()));
  std::vector<AccountInfo> changed;
  {
    std::lock_guard lock(mutex_);
    for (auto& account : accounts_) {
      if (!account.is_locked()) continue;
      if (KeyVault::is_sealed(account.private_key.str())) {
        account.private_key = SecretText();
        account.stored_private_key.clear();
      }
      if (KeyVault::is_sealed(account.proxy)) {
        account.proxy.clear();
        account.stored_proxy.clear();
      }
      account.locked_reason.clear();
      changed.push_back(account);
    }
  }
  if (!changed.empty()) save_accounts();
  return changed;
}

// ---------------------------------------------------------------- sessions

SessionRecord AccountManager::record_of(const Entry& entry) const {
  SessionRecord record{entry.wallet_address, entry.objects.auth, entry.objects.api, entry.objects.dual_grinder, {},
                       entry.state};
  if (const AccountInfo* account = find_account(entry.wallet_address)) record.account = *account;
  return record;
}

LoginResult AccountManager::authenticate_account(const std::string& wallet_address) {
  LoginCredentials credentials;
  std::string locked_reason;
  WipedString proxy;
  std::optional<std::string> refusal;
  {
    std::lock_guard lock(mutex_);
    const AccountInfo* account = find_account(wallet_address);
    if (!account) return LoginResult{false, std::nullopt, Json::object(), "账户不存在: " + wallet_address, std::nullopt};
    refusal = login_refusal(*account);
    credentials.name = account->name;
    credentials.wallet_address = account->wallet_address;
    credentials.private_key = account->private_key;
    locked_reason = account->locked_reason;
    proxy = account->proxy;
  }

  std::string step = "reading the account";
  try {
    if (!locked_reason.empty()) {
      step = "opening the stored key";
      throw ProtectedValueError(locked_reason);
    }
    step = "checking the account";
    if (refusal) throw std::invalid_argument(*refusal);
    step = "building the proxy map";
    credentials.proxy = make_proxy_map(proxy);
    LoginObjects objects = sessions_->log_in(credentials, step);
    step = "fetching the campaign figures (DualCampaignGrinder.fetch_maker_points)";
    objects.dual_grinder->fetch_maker_points();
    objects.dual_grinder->fetch_maker_hours();

    step = "storing the session";
    auto entry = std::make_shared<Entry>(Entry{wallet_address, objects, std::make_shared<SessionLifecycle>()});
    std::shared_ptr<Entry> replaced;
    LoginResult result;
    {
      std::lock_guard lock(mutex_);
      AccountInfo* account = find_account(wallet_address);
      if (!account) throw std::runtime_error("账户不存在: " + wallet_address);  // deleted while signing in
      const auto it = std::find_if(registry_.begin(), registry_.end(),
                                   [&](const auto& held) { return held->wallet_address == wallet_address; });
      if (it != registry_.end()) {
        replaced = std::exchange(*it, entry);
      } else {
        registry_.push_back(entry);
      }
      account->is_active = true;
      result = LoginResult{true, *account, objects.result, {}, std::nullopt};
    }
    if (replaced) close_session(*replaced);
    return result;
  } catch (const std::exception& error) {
    const std::string traceback =
        failure_trace(fmt::format("AccountManager::authenticate_account(\"{}\"), while {}", wallet_address, step), error);
    print_line(fmt::format("认证失败详情: {}", error.what()));
    print_line("堆栈跟踪:\n" + traceback);
    return LoginResult{false, std::nullopt, Json::object(), error.what(), traceback};
  }
}

void AccountManager::close_session(const Entry& entry) {
  const auto& grinder = entry.objects.dual_grinder;
  if (grinder && grinder->running()) grinder->stop();
  {
    // Waits for a start that holds the guard; every later start sees the mark.
    std::lock_guard guard(entry.state->lifecycle);
    entry.state->closed = true;
  }
  if (grinder && grinder->running()) grinder->stop();  // what such a start began
}

void AccountManager::logout_account(const std::string& wallet_address) {
  std::shared_ptr<Entry> entry;
  {
    std::lock_guard lock(mutex_);
    const auto it = std::find_if(registry_.begin(), registry_.end(),
                                 [&](const auto& held) { return held->wallet_address == wallet_address; });
    if (it == registry_.end()) return;
    entry = *it;
    registry_.erase(it);
    if (AccountInfo* account = find_account(wallet_address)) account->is_active = false;
  }
  close_session(*entry);
}

void AccountManager::logout_all_accounts() {
  std::vector<std::string> wallets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& entry : registry_) wallets.push_back(entry->wallet_address);
  }
  for (const auto& wallet : wallets) logout_account(wallet);
}

std::optional<SessionRecord> AccountManager::get_session(const std::string& wallet_address) const {
  std::lock_guard lock(mutex_);
  for (const auto& entry : registry_) {
    if (entry->wallet_address == wallet_address) return record_of(*entry);
  }
  return std::nullopt;
}

std::vector<SessionRecord> AccountManager::get_all_sessions() const {
  std::lock_guard lock(mutex_);
  std::vector<SessionRecord> records;
  records.reserve(registry_.size());
  for (const auto& entry : registry_) records.push_back(record_of(*entry));
  return records;
}

std::size_t AccountManager::session_count() const {
  std::lock_guard lock(mutex_);
  return registry_.size();
}

void AccountManager::start_session(const SessionRecord& session, const Json& settings,
                                   const std::function<void(const std::string&)>& log_callback) {
  std::lock_guard guard(session.state->lifecycle);
  if (session.state->closed) throw std::runtime_error("账户已登出");
  if (const auto refusal = start_refusal(session.account)) throw std::invalid_argument(*refusal);
  if (log_callback) session.dual_grinder->set_log_callback(log_callback);
  session.dual_grinder->update_settings(settings);
  session.dual_grinder->start();
}

bool AccountManager::start_grinder(const std::string& wallet_address, const Json& global_settings) {
  const auto session = get_session(wallet_address);
  if (!session) return false;
  start_session(*session, effective_settings(global_settings, session->account));
  return true;
}

bool AccountManager::stop_grinder(const std::string& wallet_address) {
  const auto session = get_session(wallet_address);
  if (!session) return false;
  session->dual_grinder->stop();
  return true;
}

int AccountManager::start_all_grinders(const Json& settings) {
  int started = 0;
  for (const auto& session : get_all_sessions()) {
    try {
      const std::string name = session.account.name;
      start_session(session, effective_settings(settings, session.account),
                    [name](const std::string& message) { print_line(fmt::format("[{}] {}", name, message)); });
      ++started;
    } catch (const std::exception& error) {
      print_line(fmt::format("启动账户 {} 失败：{}", session.wallet_address, error.what()));
      std::cerr << failure_trace(fmt::format("start_all_grinders: {}", session.wallet_address), error) << std::endl;
    }
  }
  return started;
}

int AccountManager::stop_all_grinders() {
  std::vector<std::string> wallets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& entry : registry_) wallets.push_back(entry->wallet_address);
  }
  int stopped = 0;
  for (const auto& wallet : wallets) stopped += stop_grinder(wallet) ? 1 : 0;
  return stopped;
}

AccountStatsEntry stats_entry_of(const SessionRecord& session) {
  return AccountStatsEntry{session.account.name, session.wallet_address, session.dual_grinder->running(),
                           session.dual_grinder->get_stats(), session.auth && session.auth->renewal_state().failing()};
}

std::vector<AccountStatsEntry> AccountManager::get_all_stats() const {
  std::vector<AccountStatsEntry> entries;
  for (const auto& session : get_all_sessions()) entries.push_back(stats_entry_of(session));
  return entries;
}

}  // namespace campaign_desk
