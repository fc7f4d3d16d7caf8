// "campaign_desk accounts ...": the accounts file from a shell, through the
// same AccountManager as the window (so the file stays byte-compatible with
// its saves). Keys come from standard input or a file, never from the
// command line, where other users can read them in the process list.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <iostream>
#include <optional>

#include <fmt/format.h>

#include "accounts/account_display.h"
#include "accounts/account_input.h"
#include "accounts/account_manager.h"
#include "accounts/data_dir.h"
#include "accounts/secret_text.h"
#include "accounts/strategy_overrides.h"
#include "accounts/strategy_ranges.h"
#include "app/account_selection.h"
#include "app/demo_wallets.h"
#include "app/entry_context.h"
#include "app/entry_points.h"
#include "app/key_unlock.h"
#include "app/secret_input.h"
#include "app/text_table.h"
#include "common/console_output.h"
#include "common/text.h"
#include "exchange/crypto/evm.h"
#include "exchange/exchange_settings.h"

namespace campaign_desk::app {
namespace {

// A refusal of the command: its message goes to standard error.
struct CommandError {
  // Returned unchanged by run_account_command. The struct does not derive from std::exception, so
  // the handlers for std::runtime_error and ProtectedValueError further down let it pass with its
  // own code and message.
  int exit_code;
  std::string message;
};

// The "set" option of an override: its name with dashes ("close-cooldown").
std::string option_of(const StrategyOverride& override_field) {
  // The same spelling serves as the option's name, as the value --clear accepts and in error
  // messages, so all of them must go through here. For example, close_cooldown becomes
  // close-cooldown.
  std::string option(override_field.name);
  std::replace(option.begin(), option.end(), '_', '-');
  return option;
}

// A typed override in the record's unit, within the range the strategy tab
// offers for its setting; an order size is kept as typed once it reads as a
// size in range.
OverrideValue typed_override(const StrategyOverride& override_field, const std::string& typed) {
  const std::string option = option_of(override_field);
  const TypedOverride parsed = parse_typed_override(override_field, typed, TypedUnit::stored);
  // Empty both when the text did not parse and when the parsed value does not read as a number, so
  // one test below refuses either case.
  const auto number = parsed.value ? override_number(*parsed.value) : std::nullopt;
  if (!number) {
    const char* wanted = parsed.problem == TypedProblem::not_whole ? "整数" : "数字";
    throw CommandError{kExitUsage, fmt::format("输入无效: --{} 需要{}，得到 “{}”", option, wanted, typed)};
  }
  // The range is looked up by the setting's key, not by the option's name. The number serves only
  // for this check; the parsed value itself is what gets returned.
  if (const auto problem = strategy_range_problem(override_field.settings_key, *number))
    throw CommandError{kExitUsage, fmt::format("输入无效: --{}: {}", option, *problem)};
  return *parsed.value;
}

// The manager keeps a failed save in last_save_error, so each command that changes the accounts
// calls this before it prints success. Without it a change that never reached the disk would be
// reported as done.
void check_saved(const AccountManager& manager) {
  if (!manager.last_save_error().empty()) throw CommandError{kExitFailure, "账户文件未能保存"};
}

int list_accounts(const EntryContext& context) {
  // Opens the store without holding the data folder, unlike the commands below that write.
  const auto manager = context.open_store();
  const auto accounts = manager->get_all_accounts();
  print_line(fmt::format("账户文件: {}（{} 个账户）", context.accounts_file().string(), accounts.size()));
  if (accounts.empty()) {
    print_line("没有账户；用 campaign_desk accounts add 添加");
    return kExitOk;
  }
  std::vector<std::vector<std::string>> rows;
  for (const auto& account : accounts) {
    // The file may have been edited by hand: a control character in a name
    // must not reach the terminal as one.
    rows.push_back({shown_account_name(account.name), shown_account_name(account.wallet_address),
                    chain_cell_text(account.chain),
                    account.proxy.empty() ? "无" : masked_proxy(account.proxy), strategy_cell_text(account)});
  }
  print_line(render_table({"名称", "钱包地址", "链", "代理", "策略"}, rows));
  // A second pass, so the warnings follow the whole table instead of breaking it up. Locked
  // accounts do not make the listing fail: the exit code stays kExitOk.
  for (const auto& account : accounts) {
    if (account.is_locked())
      print_line(fmt::format("⚠️ {} ({}): {}", shown_account_name(account.name),
                             shown_account_name(account.wallet_address), account.locked_reason));
  }
  return kExitOk;
}

// A secret read from standard input or a file; failing to read it is bad usage.
std::string read_secret(const std::string& file, const std::string& prompt) {
  // An empty file name means standard input. Reading errors arrive as std::runtime_error and are
  // turned into kExitUsage here; left alone, they would reach the general handler and exit with
  // kExitFailure.
  try {
    return file.empty() ? read_secret_from_stdin(prompt) : read_secret_file(file);
  } catch (const std::runtime_error& error) {
    throw CommandError{kExitUsage, error.what()};
  }
}

WipedString proxy_of(const AccountCommandOptions& options) {
  // The file wins and skips the warning below, which concerns only a URL typed as an argument.
  if (!options.proxy_file.empty()) return read_secret(options.proxy_file, "");
  WipedString proxy(std::string(trim(options.proxy)));
  // If redaction changes the URL, it held something to hide. The warning goes to standard error
  // and the command carries on with the proxy as typed.
  if (redact_proxy_url(proxy) != proxy)
    std::cerr << "⚠️ 代理密码写在命令行上，其他用户可在进程列表中看到；可改用 --proxy-file" << std::endl;
  return proxy;
}

// --sandbox-wallet: a key made here, never shown, and its address.
struct NewWallet {
  SecretText key;
  std::string address;
};
NewWallet fresh_wallet() {
  SecretText key(random_wallet_key());
  // Derived from the key while this function still holds it, since the next line moves the key
  // out. Key and address therefore belong together, and add_account can put them through the same
  // check as a typed pair.
  std::string address = crypto::eip55_checksum_address(crypto::evm_address(key.str()));
  return NewWallet{std::move(key), std::move(address)};
}

// Checks run from cheap to costly: name, address and proxy first, then the key is read, and only
// then is the folder held and the store opened. A bad argument is thus refused before the user is
// asked for a private key, and nothing is written until every input has passed.
int add_account(const EntryContext& context, const AccountCommandOptions& options) {
  const std::string name(trim(options.name));
  const std::string typed_wallet(trim(options.wallet));
  // --wallet is not marked as required in the options because --sandbox-wallet replaces it, so the
  // either-or rule is enforced here.
  if (name.empty() || (typed_wallet.empty() && !options.sandbox_wallet))
    throw CommandError{kExitUsage, "请填写所有必填字段"};
  if (const auto problem = account_name_problem(name)) throw CommandError{kExitUsage, *problem};
  std::optional<NewWallet> made;
  if (options.sandbox_wallet) made = fresh_wallet();
  std::string wallet;
  try {
    // A typed address is brought into checksum form, and a malformed one throws
    // std::invalid_argument. It is caught here to add the message's prefix.
    wallet = made ? made->address : checksum_wallet_address(typed_wallet);
  } catch (const std::invalid_argument& error) {
    throw CommandError{kExitUsage, fmt::format("钱包地址格式无效: {}", error.what())};
  }
  const WipedString proxy = proxy_of(options);
  if (const auto problem = proxy_url_problem(proxy)) throw CommandError{kExitUsage, *problem};

  // Wiped when the command ends.
  const SecretText held(made ? std::move(made->key) : SecretText(read_secret(options.key_file, "钱包私钥（输入不回显）：")));
  // Covers an empty key file or an empty line at the prompt. By now a generated key has been moved
  // out of made, which serves below only as a flag that the wallet is new.
  if (held.empty()) throw CommandError{kExitUsage, "请填写所有必填字段"};
  // The key is checked against the wallet, so a valid key of another address is refused before
  // anything is stored.
  if (const auto problem = private_key_problem(held.str(), wallet)) throw CommandError{kExitUsage, *problem};

  // On a first run the folder may not exist yet, so it is created before it is held.
  create_private_folders(context.data_dir());
  // Held from before the store is read until the function returns, so no other process that holds
  // the folder can write between this read and the save. Taking it after the key prompt keeps a
  // waiting user from blocking the others.
  const auto folder_lock = context.hold_data_folder();
  const auto manager = context.open_store();
  bool added = false;
  try {
    added = manager->add_account(name, wallet, held.str(), options.chain, proxy);
  } catch (const KeyNotAtHand& refused) {
    throw CommandError{kExitFailure, refused.what()};
  }
  // False means the address is already in the store. It is a separate case from KeyNotAtHand,
  // where the manager refuses to take the key at all.
  if (!added) throw CommandError{kExitFailure, "钱包地址已存在"};
  check_saved(*manager);
  print_line(fmt::format("✅ 账户已添加：{}", name));
  print_line(fmt::format("   地址: {}", wallet));
  if (made) print_line("   🧪 随机生成的新钱包：私钥只加密保存在账户文件中，不显示；只用于沙盒交易所（真实交易所上它没有资金）");
  if (!proxy.empty()) print_line(fmt::format("   📡 代理: {}", masked_proxy(proxy)));
  return kExitOk;
}

int remove_account(const EntryContext& context, const AccountCommandOptions& options) {
  const auto folder_lock = context.hold_data_folder();
  const auto manager = context.open_store();
  // Resolves a name or an address to the wallet address, which the manager uses as the key. A
  // selection that fails throws SelectionError, and run_account_command reports it before anything
  // is removed.
  const std::string wallet = select_account(manager->get_all_accounts(), options.account);
  manager->remove_account(wallet);
  check_saved(*manager);
  print_line("🗑️ 1 个账户已删除");
  return kExitOk;
}

// Works in two stages: all arguments are checked and converted without touching the store, then
// the folder is held and the changes go in together. One bad value therefore leaves every override
// as it was.
int set_overrides(const EntryContext& context, const AccountCommandOptions& options) {
  std::vector<std::string> clear = options.clear;
  // "all" is replaced by the full list of option names, so the rest of the function handles only
  // single fields. Other names given beside it are already in that list.
  if (std::find(clear.begin(), clear.end(), "all") != clear.end()) {
    clear.clear();
    for (const auto& override_field : kStrategyOverrides) clear.push_back(option_of(override_field));
  }
  const auto cleared = [&](const StrategyOverride& override_field) {
    return std::find(clear.begin(), clear.end(), option_of(override_field)) != clear.end();
  };
  bool any_value = false;
  // options.overrides and kStrategyOverrides share their index, here and where the options are
  // registered, so their order and size must stay in step.
  for (std::size_t i = 0; i < kStrategyOverrides.size(); ++i) {
    if (!options.overrides[i]) continue;
    any_value = true;
    // Setting and clearing one field is refused instead of letting one win. As "all" is expanded
    // by now, --order-size together with --clear all is refused too.
    if (cleared(kStrategyOverrides[i]))
      throw CommandError{kExitUsage, fmt::format("--{} 不能同时设置和清除", option_of(kStrategyOverrides[i]))};
  }
  if (!any_value && clear.empty()) throw CommandError{kExitUsage, "没有要更改的策略：给出 --order-size 等选项或 --clear"};

  // Every value converted before any is stored.
  std::array<std::optional<OverrideValue>, kStrategyOverrides.size()> typed;
  for (std::size_t i = 0; i < kStrategyOverrides.size(); ++i)
    if (options.overrides[i]) typed[i] = typed_override(kStrategyOverrides[i], std::string(trim(*options.overrides[i])));

  const auto folder_lock = context.hold_data_folder();
  const auto manager = context.open_store();
  const std::string wallet = select_account(manager->get_all_accounts(), options.account);
  // A copy taken inside the callback, after the changes, so the summary below shows the new values
  // without another lookup.
  AccountInfo updated;
  manager->update_account(wallet, [&](AccountInfo& account) {
    for (std::size_t i = 0; i < kStrategyOverrides.size(); ++i) {
      // A field neither typed nor cleared is left alone. The check above ensures that at most one
      // of these two lines acts on a field.
      if (typed[i]) kStrategyOverrides[i].set(account, typed[i]);
      if (cleared(kStrategyOverrides[i])) kStrategyOverrides[i].set(account, std::nullopt);
    }
    updated = account;
  });
  // The update is saved explicitly here, then checked like the other commands' changes.
  manager->save_accounts();
  check_saved(*manager);
  // Looks at the account's resulting state, not at what was asked. Clearing one of two overrides
  // prints the summary of the one left, while clearing the last one prints that the global
  // defaults apply.
  const bool all_absent = std::none_of(kStrategyOverrides.begin(), kStrategyOverrides.end(),
                                       [&](const StrategyOverride& override_field) { return override_field.get(updated); });
  if (all_absent)
    print_line(fmt::format("🗑️ {} 策略已清除，将使用全局默认值", updated.name));
  else
    print_line(fmt::format("✅ {} 策略已更新: {}", updated.name, strategy_summary(updated)));
  return kExitOk;
}

// A new passphrase: from --new-passphrase-file, else typed twice at a terminal.
SecretText new_passphrase(const AccountCommandOptions& options) {
  // The CommandErrors thrown inside this block pass the handler below, which converts only
  // failures of the reading functions.
  try {
    if (!options.new_passphrase_file.empty()) {
      SecretText passphrase(read_secret_file(options.new_passphrase_file));
      if (passphrase.empty()) throw CommandError{kExitUsage, "新口令文件是空的"};
      return passphrase;
    }
    // Without a file the passphrase has to be typed twice, so piped input is refused up front.
    if (!::isatty(STDIN_FILENO)) throw CommandError{kExitUsage, "新口令：用 --new-passphrase-file 给出（或在终端运行以输入）"};
    SecretText first(read_secret_from_stdin("新口令（输入不回显）：", "口令"));
    const SecretText again(read_secret_from_stdin("再输入一次新口令：", "口令"));
    // A typing slip would lock the user out of the keys, so the two entries must match. Nothing
    // has been changed at this point.
    if (!(first == again)) throw CommandError{kExitUsage, "两次输入的口令不同；未做任何更改"};
    return first;
  } catch (const std::runtime_error& error) {
    throw CommandError{kExitUsage, error.what()};
  }
}

int passphrase_command(const EntryContext& context, const AccountCommandOptions& options, const CLI::App& command) {
  const auto folder_lock = context.hold_data_folder();
  const auto manager = context.open_store();  // asks for the current passphrase when there is one
  const std::string key_file = manager->key_file().string();
  // Read once, before any change. It decides which steps are allowed: set needs a key file without
  // a passphrase, change and remove need one that has it.
  const bool wrapped = manager->has_passphrase();
  try {
    if (command.got_subcommand("set") || command.got_subcommand("change")) {
      const bool setting = command.got_subcommand("set");
      if (setting && wrapped) throw CommandError{kExitUsage, "密钥文件已有口令；用 campaign_desk accounts passphrase change 更改"};
      if (!setting && !wrapped) throw CommandError{kExitUsage, "密钥文件没有口令；用 campaign_desk accounts passphrase set 设置"};
      // Asked for only after the store has opened and the state fits the step, so nobody types a
      // new passphrase for a command that would be refused anyway.
      const SecretText passphrase = new_passphrase(options);
      manager->set_passphrase(passphrase.str());
      print_line(fmt::format("✅ 密钥文件 {} 的口令已{}", key_file, setting ? "设置" : "更改"));
      if (setting) print_line("   以后每次启动都要输入口令；忘记口令，账户中的私钥就无法再打开");
      return kExitOk;
    }
    // Neither set nor change was given, and the parser demands one step, so this is remove.
    if (!wrapped) throw CommandError{kExitUsage, "密钥文件没有口令"};
    manager->remove_passphrase();
    print_line(fmt::format("✅ 密钥文件 {} 的口令已去除", key_file));
    return kExitOk;
  } catch (const ProtectedValueError& error) {
    // Failures from the key file's protection become kExitFailure, while the refusals above keep
    // kExitUsage.
    throw CommandError{kExitFailure, error.what()};
  }
}

int forget_locked(const EntryContext& context, const AccountCommandOptions& options) {
  const auto folder_lock = context.hold_data_folder();
  const auto manager = context.open_store();
  std::vector<AccountInfo> locked;
  for (const auto& account : manager->get_all_accounts())
    if (account.is_locked()) locked.push_back(account);
  // Nothing to drop counts as success, so the command can be repeated without an error.
  if (locked.empty()) {
    print_line("没有打不开的数据");
    return kExitOk;
  }
  print_line(fmt::format("以下 {} 个账户的私钥或代理用另一个密钥加密，用密钥文件 {} 打不开：", locked.size(),
                         manager->key_file().string()));
  for (const auto& account : locked) print_line(fmt::format("   {} ({}): {}", account.name, account.wallet_address, account.locked_reason));
  print_line("删除后账户仍保留（名称、策略），但没有私钥，需删除后重新添加；找回原密钥文件则不必删除。");
  // The accounts concerned are listed before this point, so even a run with --yes leaves a record
  // of what was dropped.
  if (!options.yes) {
    if (!::isatty(STDIN_FILENO)) throw CommandError{kExitUsage, "需要确认：加 --yes，或在终端运行"};
    // The question goes to standard error, apart from the report on standard output. It ends
    // without a newline, hence the flush before the read.
    std::cerr << "输入 yes 确认删除这些数据：" << std::flush;
    std::string answer;
    std::getline(std::cin, answer);
    // Only the word yes, with blanks around it ignored, confirms. "y", "YES" or the end of input,
    // which leaves the answer empty, cancels, and the exit code is then kExitFailure so a script
    // can tell it from a completed run.
    if (trim(answer) != "yes") {
      print_line("已取消；未做任何更改");
      return kExitFailure;
    }
  }
  const auto changed = manager->forget_locked_values();
  check_saved(*manager);
  // Counts the accounts the manager reports as changed, not the list gathered for display.
  print_line(fmt::format("🗑️ 已删除 {} 个账户中打不开的数据", changed.size()));
  return kExitOk;
}

}  // namespace

// The parser keeps references to entry and options and fills them when it parses, so both must
// outlive the parse. The subcommands share one options object, which works because exactly one of
// them is accepted per run.
void add_account_commands(CLI::App& accounts, EntryOptions& entry, AccountCommandOptions& options) {
  accounts.require_subcommand(1);

  CLI::App* list = accounts.add_subcommand("list", "list the accounts: name, address, chain, proxy (masked), 策略");
  add_entry_options(*list, entry);

  CLI::App* add = accounts.add_subcommand(
      "add", "add an account; the private key is read from standard input (or --key-file), never from the command line");
  add->add_option("--name", options.name, "account name")->required();
  CLI::Option* wallet =
      add->add_option("--wallet", options.wallet, "wallet address (0x + 40 hex digits; stored in EIP-55 form)");
  add->add_option("--chain", options.chain, "chain label")->check(CLI::IsMember({"bsc", "solana"}));
  CLI::Option* proxy = add->add_option(
      "--proxy", options.proxy, "proxy URL (http://, socks5://); a password here shows in the process list");
  add->add_option("--proxy-file", options.proxy_file, "file holding the proxy URL (for a URL with a password)")
      ->check(CLI::ExistingFile)
      ->excludes(proxy);
  CLI::Option* key_file =
      add->add_option("--key-file", options.key_file, "file holding the private key (default: standard input)")
          ->check(CLI::ExistingFile);
  // The exclusions leave a single source for the key and the address: either generated, or given
  // by the user.
  add->add_flag("--sandbox-wallet", options.sandbox_wallet,
                "instead of --wallet and a key: a fresh random wallet for a sandbox exchange (its key is kept only "
                "in the accounts file, never shown)")
      ->excludes(wallet)
      ->excludes(key_file);
  add_entry_options(*add, entry);

  CLI::App* remove = accounts.add_subcommand("remove", "remove an account (its sealed key goes with it)");
  remove->add_option("account", options.account, "wallet address or account name")->required();
  add_entry_options(*remove, entry);

  CLI::App* set = accounts.add_subcommand("set", "set or clear an account's strategy overrides");
  set->add_option("account", options.account, "wallet address or account name")->required();
  // Grows in the loop below and then becomes the set of words --clear accepts, so the check on
  // --clear has to be registered after the loop.
  std::vector<std::string> clearable = {"all"};
  for (std::size_t i = 0; i < kStrategyOverrides.size(); ++i) {
    const std::string option = option_of(kStrategyOverrides[i]);
    set->add_option("--" + option, options.overrides[i], std::string(kStrategyOverrides[i].description));
    clearable.push_back(option);
  }
  set->add_option("--clear", options.clear, "make an override absent (the global value applies): a field name or all")
      ->check(CLI::IsMember(clearable));
  add_entry_options(*set, entry);

  CLI::App* passphrase = accounts.add_subcommand(
      "passphrase", "set, change or remove the passphrase over the key file (the current one: --passphrase-file or a prompt)");
  passphrase->require_subcommand(1);
  for (const auto& [name, help] : {std::pair<const char*, const char*>{"set", "wrap the key file with a passphrase"},
                                   {"change", "re-wrap the key file with a new passphrase"},
                                   {"remove", "write the key file back without a passphrase"}}) {
    CLI::App* step = passphrase->add_subcommand(name, help);
    // Converted to std::string because comparing two const char pointers would compare addresses,
    // not text.
    if (std::string(name) != "remove")
      step->add_option("--new-passphrase-file", options.new_passphrase_file,
                       "file holding the new passphrase (default: typed twice at a terminal)")
          ->check(CLI::ExistingFile);
    add_entry_options(*step, entry);
  }
  // The entry options are registered on the group as well as on each step, so they are accepted
  // before or after the step's name.
  add_entry_options(*passphrase, entry);

  CLI::App* forget = accounts.add_subcommand(
      "forget-locked", "drop the keys and proxies that the key file at hand cannot open (after confirmation)");
  forget->add_flag("--yes", options.yes, "confirm without a prompt");
  add_entry_options(*forget, entry);
}

// Runs the parsed subcommand and turns every std::exception and CommandError into a message on
// standard error and an exit code. The specific handlers come before std::exception, which would
// otherwise take their errors and return kExitFailure instead of kExitUsage.
int run_account_command(const EntryOptions& entry, const AccountCommandOptions& options, const CLI::App& accounts) {
  try {
    // Built inside the try, so options it rejects with an exception are reported like any other
    // error.
    const EntryContext context(entry, EntryContext::Exchange::not_needed);
    if (accounts.got_subcommand("list")) return list_accounts(context);
    if (accounts.got_subcommand("add")) return add_account(context, options);
    if (accounts.got_subcommand("remove")) return remove_account(context, options);
    if (accounts.got_subcommand("set")) return set_overrides(context, options);
    // get_subcommand returns the registered subcommand whether or not it was used, so parsed()
    // decides. The pointer is needed because passphrase_command must see which nested step was
    // given.
    if (const CLI::App* passphrase = accounts.get_subcommand("passphrase"); passphrase->parsed())
      return passphrase_command(context, options, *passphrase);
    if (accounts.got_subcommand("forget-locked")) return forget_locked(context, options);
    std::cerr << accounts.help() << std::endl;
    return kExitUsage;
  } catch (const CommandError& error) {
    std::cerr << "❌ " << error.message << std::endl;
    return error.exit_code;
  } catch (const SelectionError& error) {
    std::cerr << "❌ " << error.what() << std::endl;
    return kExitUsage;
  } catch (const KeyUnlockError& error) {  // the key file's passphrase
    std::cerr << "❌ " << error.what() << std::endl;
    return kExitUsage;
  } catch (const UnreadableStore& error) {  // nothing is written over what the file holds
    std::cerr << "❌ " << error.what() << std::endl;
    return kExitUsage;
  } catch (const DataFolderHeld& error) {  // a window, a headless run or another command writes there
    std::cerr << "❌ " << error.what() << std::endl;
    return kExitUsage;
  } catch (const std::invalid_argument& error) {  // an origin or a value the options cannot take
    std::cerr << "❌ " << error.what() << std::endl;
    return kExitUsage;
  } catch (const std::exception& error) {
    std::cerr << "❌ " << error.what() << std::endl;
    return kExitFailure;
  }
}

}  // namespace campaign_desk::app
