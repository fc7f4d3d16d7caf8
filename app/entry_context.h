#pragma once

#include <filesystem>
#include <memory>

#include "app/entry_options.h"
#include "app/sandbox_mode.h"
#include "exchange/exchange_settings.h"

namespace campaign_desk::app {

// What a command-line entry works on, from its entry options: the data
// directory and the exchange. With --sandbox that is the sandbox's own data
// folder and, when the entry talks to an exchange, the embedded sandbox
// running in this process for as long as the object lives.
class EntryContext {
 public:
  enum class Exchange { not_needed, needed };

  // Throws std::invalid_argument on an origin that is not https.
  EntryContext(const EntryOptions& options, Exchange exchange);
  ~EntryContext();

  const std::filesystem::path& data_dir() const { return data_dir_; }
  const EntryOptions& options() const { return options_; }
  std::filesystem::path accounts_file() const;
  // Only meaningful when the exchange was needed.
  const ExchangeSettings& exchange_settings() const { return settings_; }
  // The embedded sandbox, when running.
  SandboxMode* sandbox() const { return sandbox_.get(); }

 private:
  EntryOptions options_;
  std::filesystem::path data_dir_;
  ExchangeSettings settings_;
  std::unique_ptr<SandboxMode> sandbox_;
};

}  // namespace campaign_desk::app
