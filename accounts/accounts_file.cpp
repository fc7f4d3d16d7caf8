/*
 * Turns the text of the accounts file into records and renders records back into text. A read by
 * path fetches the bytes with read_regular_file and passes them to read_accounts_text, which
 * parses them, wipes the text and converts the elements one by one with AccountInfo::from_dict.
 * The clear secrets are wiped from the parsed tree last, since the conversion still needs them.
 * Callers learn of an unreadable or malformed file from the outcome and error text of the result.
 */
#include "accounts/accounts_file.h"

#include <fmt/format.h>

#include "accounts/bounded_read.h"
#include "accounts/secret_text.h"
#include "common/json_forms.h"

namespace campaign_desk {
namespace {

// Clear keys of a file in the plain format must not linger in the parsed tree.
void wipe_clear_secrets(Json& elements) {
  if (!elements.is_array()) return;
  for (auto& element : elements) {
    if (!element.is_object()) continue;
    for (const char* key : {"private_key", "proxy"}) {
      const auto it = element.find(key);
      // get_ref yields the string held in the tree itself; wiping a copy would leave the secret
      // where it was.
      if (it != element.end() && it->is_string()) wipe(it->get_ref<std::string&>());
    }
  }
}

// "line 4, column 7, accounts[0].proxy": a place and the path found there.
std::string located(const LocatedJson& file, const std::string& path) {
  const std::string place = file.place_of(path);
  if (path.empty()) return place;
  return place.empty() ? path : fmt::format("{}, {}", place, path);
}

// The accounts of `elements` (at `path` in the file); an element that does
// not convert fails them all, with its place in the file.
std::vector<AccountInfo> convert_elements(const LocatedJson& file, const Json& elements, const std::string& path,
                                          KeyVault* vault) {
  if (!elements.is_array())
    throw std::invalid_argument(fmt::format("{}: must be a list, not {}", located(file, path), elements.type_name()));
  std::vector<AccountInfo> accounts;
  accounts.reserve(elements.size());
  for (std::size_t index = 0; index < elements.size(); ++index) {
    const std::string element = json_path_element(path, index);
    try {
      accounts.push_back(AccountInfo::from_dict(elements[index], vault));
    } catch (const FieldError& error) {
      // A FieldError knows its member, so the path goes one step deeper: "accounts[0]" and "proxy"
      // give accounts[0].proxy. The handler below can only point at the element.
      throw std::invalid_argument(
          fmt::format("{}: {}", located(file, json_path_member(element, error.field())), error.reason()));
    } catch (const std::invalid_argument& error) {
      throw std::invalid_argument(fmt::format("{}: {}", located(file, element), error.what()));
    }
  }
  return accounts;
}

}  // namespace

AccountsFileRead read_accounts_file(const std::filesystem::path& path, KeyVault* vault) {
  AccountsFileRead read;
  std::error_code exists_error;
  // Only a definite "not there" counts as no file. When the check itself fails, as in a folder
  // that may not be searched, the read goes on and ends as `failed`, so an existing file is not
  // mistaken for a missing one.
  if (!std::filesystem::exists(path, exists_error) && !exists_error) return read;

  read.outcome = AccountsFileRead::Outcome::failed;
  std::string text;
  try {
    text = read_regular_file(path, kMaxAccountsFileBytes);
  } catch (const std::exception& error) {
    read.error = error.what();
    return read;
  }
  return read_accounts_text(text, vault);
}

AccountsFileRead read_accounts_text(std::string& text, KeyVault* vault) {
  AccountsFileRead read;
  read.outcome = AccountsFileRead::Outcome::failed;
  LocatedJson file;
  try {
    file = LocatedJson::parse(text, {"private_key", "proxy"});
  } catch (const JsonTextError& error) {
    wipe(text);
    read.error = error.what();
    return read;
  }
  wipe(text);

  Json& data = file.value;
  try {
    if (data.is_object() && data.contains("accounts")) {
      read.global_settings = data.contains("global_settings") ? data["global_settings"] : Json::object();
      read.accounts = convert_elements(file, data["accounts"], "accounts", vault);
      wipe_clear_secrets(data["accounts"]);
    } else if (data.is_array()) {
      read.accounts = convert_elements(file, data, "", vault);
      wipe_clear_secrets(data);
    } else {
      // An object without "accounts" ends here, and so does a bare number or string: valid JSON,
      // hence no error text.
      read.outcome = AccountsFileRead::Outcome::unrecognised;
      return read;
    }
  } catch (const std::exception& error) {
    // Nothing half-read leaves this function: settings and accounts are emptied again. The lookup
    // of "accounts" adds no member, because an object gets this far only if it holds one.
    wipe_clear_secrets(data.is_array() ? data : data["accounts"]);
    read.global_settings = Json::object();
    read.accounts.clear();
    read.error = error.what();
    return read;
  }
  read.outcome = AccountsFileRead::Outcome::loaded;
  return read;
}

std::string accounts_file_text(const Json& global_settings, const Json& account_dicts) {
  Json file = Json::object();
  // Both values are written as handed in; sealing the secrets is up to the caller.
  file["global_settings"] = global_settings;
  file["accounts"] = account_dicts;
  return dump_indented(file);
}

}  // namespace campaign_desk
