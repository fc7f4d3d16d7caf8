/*
 * Finds the passphrase of a wrapped key file and unlocks the account manager with it. The file
 * sources are tried first; only when none is set does the caller's choice decide between prompting
 * and leaving the file locked. Problems with the passphrase leave as KeyUnlockError, which names
 * the source or the key file.
 */
#include "app/key_unlock.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include <fmt/format.h>

#include "accounts/account_manager.h"
#include "app/secret_input.h"

namespace campaign_desk::app {
namespace {

SecretText read_passphrase_file(const std::filesystem::path& path, const std::string& source) {
  try {
    std::string text = read_secret_file(path);
    // Thrown inside the try so that an empty file gets the same message, with source and path, as
    // an unreadable one.
    if (text.empty()) throw std::runtime_error("文件是空的");
    return SecretText(std::move(text));
  } catch (const std::exception& error) {
    throw KeyUnlockError(fmt::format("口令文件（{}）{} 无法使用：{}", source, path.string(), error.what()));
  }
}

}  // namespace

std::optional<SecretText> passphrase_from_files(const EntryOptions& options) {
  if (!options.passphrase_file.empty()) return read_passphrase_file(options.passphrase_file, "--passphrase-file");
  // A variable that is set but empty counts as not set.
  if (const char* file = std::getenv(kPassphraseFileVariable); file && *file)
    return read_passphrase_file(file, kPassphraseFileVariable);
  if (const char* credentials = std::getenv("CREDENTIALS_DIRECTORY"); credentials && *credentials) {
    const std::filesystem::path credential = std::filesystem::path(credentials) / kPassphraseCredential;
    std::error_code error;
    // The error_code overload does not throw: a path that cannot be examined counts as no
    // credential.
    if (std::filesystem::exists(credential, error)) return read_passphrase_file(credential, "systemd 凭据");
  }
  return std::nullopt;
}

void unlock_key_file(AccountManager& manager, const EntryOptions& options, WithoutPassphraseFile otherwise) {
  if (!manager.needs_passphrase()) return;
  const std::string key_file = manager.key_file().string();
  const std::string nothing_written = "未写入任何文件";
  try {
    if (const auto passphrase = passphrase_from_files(options)) {
      // A wrong passphrase from a file is final; there is no fallback to the prompt.
      if (manager.unlock_key_file(passphrase->str())) return;
      throw KeyUnlockError(fmt::format("口令错误：打不开密钥文件 {}；{}", key_file, nothing_written));
    }
    if (otherwise == WithoutPassphraseFile::leave_locked) return;
    if (!::isatty(STDIN_FILENO)) {
      throw KeyUnlockError(fmt::format(
          "密钥文件 {} 有口令保护，但没有口令：用 --passphrase-file、环境变量 {}（口令文件的路径）"
          "或 systemd 凭据 {} 提供；{}",
          key_file, kPassphraseFileVariable, kPassphraseCredential, nothing_written));
    }
    for (int attempt = 1; attempt <= 3; ++attempt) {
      // An exception from the read ends the loop at once instead of using up one try.
      const SecretText passphrase(read_secret_from_stdin(fmt::format("密钥文件 {} 的口令（输入不回显）：", key_file), "口令"));
      if (manager.unlock_key_file(passphrase.str())) return;
      std::cerr << "❌ 口令错误" << std::endl;
    }
    throw KeyUnlockError(fmt::format("口令错误（三次）：打不开密钥文件 {}；{}", key_file, nothing_written));
  } catch (const ProtectedValueError& error) {
    throw KeyUnlockError(fmt::format("{}；{}", error.what(), nothing_written));
  } catch (const KeyUnlockError&) {
    // KeyUnlockError is itself a runtime_error; without this clause the next one would append the
    // closing words a second time.
    throw;
  } catch (const std::runtime_error& error) {  // nothing typed at the prompt
    throw KeyUnlockError(fmt::format("{}；{}", error.what(), nothing_written));
  }
}

}  // namespace campaign_desk::app
