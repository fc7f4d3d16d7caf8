#include "app/entry_context.h"

#include "accounts/data_dir.h"

namespace campaign_desk::app {

EntryContext::EntryContext(const EntryOptions& options, Exchange exchange) : options_(options) {
  const std::filesystem::path base = data_dir_of(options);
  if (!options.sandbox) {
    data_dir_ = base;
    if (exchange == Exchange::needed) settings_ = exchange_settings_of(options);
    return;
  }
  if (exchange == Exchange::not_needed) {
    data_dir_ = SandboxMode::data_dir_within(base);
    return;
  }
  sandbox_ = std::make_unique<SandboxMode>(base);
  data_dir_ = sandbox_->data_dir();
  settings_ = sandbox_->exchange_settings();
}

EntryContext::~EntryContext() = default;

std::filesystem::path EntryContext::accounts_file() const { return accounts_file_in(data_dir_); }

}  // namespace campaign_desk::app
