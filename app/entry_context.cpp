/*
 * Settles once which data folder and which exchange an entry works on, then opens the store and
 * takes the folder lock from that. The constructor fixes the folder and settings, and later calls
 * only read them. An entry that writes or quotes takes the lock before it opens the store, as the
 * headless run does.
 */
#include "app/entry_context.h"

#include <fmt/format.h>

#include "accounts/account_manager.h"
#include "accounts/data_dir.h"
#include "accounts/session_factory.h"
#include "exchange/request_budget.h"

namespace campaign_desk::app {

EntryContext::EntryContext(const EntryOptions& options, Exchange exchange) : options_(options), exchange_(exchange) {
  const std::filesystem::path base = data_dir_of(options);
  if (!options.sandbox) {
    data_dir_ = base;
    if (exchange == Exchange::needed) settings_ = exchange_settings_of(options);
  } else if (exchange == Exchange::not_needed) {
    // Works out the sandbox's folder without constructing a SandboxMode, so a command that only
    // handles accounts starts no exchange.
    data_dir_ = SandboxMode::data_dir_within(base);
  } else {
    sandbox_ = std::make_unique<SandboxMode>(base);
    data_dir_ = sandbox_->data_dir();
    // In the sandbox the settings come from it alone; origins given as options or in the
    // environment are not consulted.
    settings_ = sandbox_->exchange_settings();
  }
  // One set of budgets for the run: every session of the store shares them.
  if (exchange == Exchange::needed) settings_.budgets = std::make_shared<EgressBudgets>(settings_.limits);
}

EntryContext::~EntryContext() = default;

std::filesystem::path EntryContext::accounts_file() const { return accounts_file_in(data_dir_); }

std::shared_ptr<AccountManager> EntryContext::open_store(StoreOpening how) const {
  const std::filesystem::path file = accounts_file();
  // Asked before the manager exists, so that the answer tells whether an earlier run left a file,
  // whatever opening the store does to it.
  const bool file_existed = std::filesystem::exists(file);
  auto manager = exchange_ == Exchange::needed
                     ? std::make_shared<AccountManager>(file, std::make_shared<ExchangeSessionFactory>(settings_))
                     : std::make_shared<AccountManager>(file);
  unlock_key_file(*manager, options_, how.without_passphrase_file);
  if (how.refuse_unreadable) {
    const std::string problem = manager->load_problem();
    // Thrown ahead of the demo accounts below, so none are added to a store that did not load.
    if (!problem.empty()) throw UnreadableStore(fmt::format("账户文件无法读取（{}）：{}", file.string(), problem));
  }
  if (sandbox_) sandbox_->add_demo_accounts_on_first_run(*manager, file_existed);
  return manager;
}

std::optional<PidLockFile> EntryContext::hold_data_folder() const {
  std::error_code error;
  // With the error_code overload a folder that cannot be examined also counts as absent, and no
  // lock is taken.
  if (!std::filesystem::is_directory(data_dir_, error)) return std::nullopt;
  try {
    return PidLockFile(lock_file_in(data_dir_));
  } catch (const LockHeld& held) {
    // A holder PID of 0 means that it is not known.
    const std::string holder = held.holder_pid() ? fmt::format("PID {}", held.holder_pid()) : "PID 未知";
    throw DataFolderHeld(fmt::format("数据目录 {} 正被另一个 campaign_desk 进程使用（{}）：同一数据目录同时只能有一个窗口、"
                                     "后台运行或修改账户的命令",
                                     data_dir_.string(), holder));
  } catch (const std::filesystem::filesystem_error& error) {  // quoting unguarded is what the lock prevents
    throw DataFolderHeld(fmt::format("无法锁定数据目录 {}：{}", data_dir_.string(), error.code().message()));
  }
}

}  // namespace campaign_desk::app
