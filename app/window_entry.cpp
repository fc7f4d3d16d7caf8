// The window (campaign_desk's default mode): the Qt application, the data
// directory, --sandbox, and a prompt exit when the window closes.
#include <QApplication>
#include <QDir>
#include <QString>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

#include "accounts/account_manager.h"
#include "accounts/session_factory.h"
#include "app/entry_context.h"
#include "app/entry_points.h"
#include "app/key_unlock.h"
#include "common/open_file_limit.h"
#include "gui/dual_campaign_gui.h"
#include "gui/passphrase_dialogs.h"
#include "gui/screenshot_tour.h"

namespace campaign_desk::app {
namespace {

// Ends the process without running static destructors or joining anything:
// grinder workers, login and stop threads and the sandbox may still be
// running, and orders resting on the exchange stay there (as intended).
[[noreturn]] void end_process(int code) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::quick_exit(code);
}

}  // namespace

int run_window(const EntryOptions& entry, int argc, char** argv) {
  raise_open_file_limit();  // connections of many accounts, and of the embedded sandbox
  const EntryContext context(entry, EntryContext::Exchange::needed);
  const ExchangeSettings& settings = context.exchange_settings();
  if (context.sandbox())
    std::cout << "🧪 沙盒模式（不使用真实资金）: " << settings.perps_origin << "  数据目录: " << context.data_dir().string()
              << std::endl;
  set_exchange_settings(settings);

  const std::filesystem::path accounts_file = context.accounts_file();
  const bool file_existed = std::filesystem::exists(accounts_file);
  auto manager =
      std::make_shared<AccountManager>(accounts_file, std::make_shared<ExchangeSessionFactory>(settings));
  // A passphrase file (option, environment, systemd credential) first; else
  // the unlock dialog below.
  if (manager->needs_passphrase()) {
    try {
      const auto passphrase = passphrase_from_files(entry);
      if (passphrase && !manager->unlock_key_file(passphrase->str()))
        throw KeyUnlockError("口令错误：打不开密钥文件 " + manager->key_file().string() + "；未写入任何文件");
    } catch (const std::exception& error) {
      std::cerr << "campaign_desk: " << error.what() << std::endl;
      return kExitUsage;
    }
  }
  if (context.sandbox()) context.sandbox()->add_demo_accounts_on_first_run(*manager, file_existed);

  QApplication application(argc, argv);
  gui::apply_application_look();
  // Cancelled, the window starts with the accounts locked and writes nothing.
  if (manager->needs_passphrase()) gui::run_unlock_dialog(nullptr, *manager);
  QWidget root;
  gui::DualCampaignGUI window(&root, manager, gui::GuiOptions{.sandbox = entry.sandbox});
  root.show();

  // Screenshots without a desktop (scripts/screenshots.sh): log in, start,
  // save each tab, close.
  if (const char* folder = std::getenv("CAMPAIGN_DESK_SCREENSHOT_DIR"); folder && *folder) {
    gui::run_screenshot_tour(window, QString::fromLocal8Bit(folder), [&root](int quoting) {
      std::cout << "screenshots saved; accounts quoting on both sides: " << quoting << std::endl;
      root.close();
    });
  }

  const int code = application.exec();
  window.flush_logs();
  end_process(code);
}

}  // namespace campaign_desk::app
