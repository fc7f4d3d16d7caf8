// The alerts settings of the window: the webhook dialog's checks, the URL
// shown masked once kept, and the window's alerts reaching the webhook.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "gui/webhook_dialog.h"
#include "gui/window_webhook.h"
#include "tests/gui/gui_test_support.h"
#include "tests/support/plain_http_receiver.h"

namespace campaign_desk::testing {
namespace {

class WebhookSettings : public GuiTest {
 protected:
  gui::WebhookDialog* open_dialog() {
    click("alerts_settings_btn");
    auto* dialog = root->findChild<gui::WebhookDialog*>(QStringLiteral("webhook_dialog"));
    EXPECT_NE(dialog, nullptr);
    return dialog;
  }
  void type_and_save(const std::string& url, const char* format = "json", const char* chat_id = "") {
    find<QLineEdit>("webhook_url")->setText(QString::fromStdString(url));
    find<QComboBox>("webhook_format")->setCurrentText(QString::fromLatin1(format));
    find<QLineEdit>("webhook_chat_id")->setText(QString::fromLatin1(chat_id));
    click("save_webhook_btn");
  }
};

TEST_F(WebhookSettings, ABadSettingIsRefusedWithAnErrorBoxAndNothingKept) {
  open_window();
  root->show();
  gui->notebook()->setCurrentIndex(3);  // the control centre, with the 🔔 button
  QTest::qWait(50);
  EXPECT_TRUE(root->grab().save(QString::fromStdString((screenshot_dir() / "control-alerts.png").string()), "PNG"));
  open_dialog();
  const struct {
    const char* url;
    const char* format;
    const char* box_says;
  } cases[] = {
      {"http://alerts.example.com/hook", "json", "https"},
      {"not a url at all", "json", "提醒地址无效"},
      {"https://api.telegram.org/bot1:TOKEN/sendMessage", "telegram", "chat id"},
  };
  for (const auto& bad : cases) {
    const std::size_t before = watcher->boxes().size();
    type_and_save(bad.url, bad.format);
    ASSERT_TRUE(watcher->wait_for(before + 1)) << bad.url;
    const ShownBox& box = watcher->boxes().back();
    EXPECT_EQ(box.icon, QMessageBox::Critical) << bad.url;
    EXPECT_TRUE(box.text.contains(QString::fromUtf8(bad.box_says))) << box.text.toStdString();
    EXPECT_FALSE(box.text.contains(QStringLiteral("TOKEN"))) << box.text.toStdString();
  }
  EXPECT_FALSE(manager->webhook_setting());
  EXPECT_FALSE(gui->webhook().running());
}

TEST_F(WebhookSettings, ABalanceStopReachesTheSavedWebhookAsOnePost) {
  PlainHttpReceiver receiver;
  open_window();
  root->show();
  open_dialog();
  const std::string url = receiver.url("/hook/SECRET-path");
  type_and_save(url);
  ASSERT_TRUE(gui->webhook().running()) << watcher->describe();
  ASSERT_TRUE(manager->webhook_setting());
  EXPECT_EQ(manager->webhook_setting()->url, url);
  // Once kept, the URL is shown by its scheme and host only.
  EXPECT_TRUE(find<QLineEdit>("webhook_url")->text().isEmpty());
  const QString saved = text_of("webhook_saved");
  EXPECT_TRUE(saved.contains(QStringLiteral("http://127.0.0.1"))) << saved.toStdString();
  EXPECT_FALSE(saved.contains(QStringLiteral("SECRET"))) << saved.toStdString();
  QTest::qWait(50);
  auto* dialog = root->findChild<gui::WebhookDialog*>(QStringLiteral("webhook_dialog"));
  EXPECT_TRUE(dialog->grab().save(QString::fromStdString((screenshot_dir() / "webhook-dialog.png").string()), "PNG"));

  gui->events().on_event("alpha", events::BalanceStop{3.5});
  gui->finish_webhook();  // what the window's close does: the gathered alert goes out
  const std::vector<std::string> bodies = receiver.bodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_NE(bodies.front().find("alpha"), std::string::npos) << bodies.front();
  EXPECT_FALSE(gui->webhook().running());
  for (const QString& entry : log_entries()) EXPECT_FALSE(entry.contains(QStringLiteral("SECRET"))) << entry.toStdString();
}

}  // namespace
}  // namespace campaign_desk::testing
