// The window shell: start-up, header, notebook, overview tab, status bar with
// clock, and the user log (panel, pump and daily files).
#include "gui/dual_campaign_gui.h"

#include <QApplication>
#include <QBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyleFactory>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>

#include <fmt/format.h>

#include "common/console_output.h"
#include "gui/modern_widgets.h"
#include "gui/theme.h"

namespace campaign_desk::gui {
namespace {

QString local_time_text(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return QString::fromLatin1(text);
}

// Columns a character takes in a monospaced CJK font (wide from the CJK
// blocks on, which includes the emoji).
int display_width(const QString& text) {
  int width = 0;
  for (const char32_t code : text.toUcs4()) width += code >= 0x2E80 ? 2 : 1;
  return width;
}

QString padded(const QString& line, int width) {
  return line + QString(std::max(0, width - display_width(line)), QLatin1Char(' '));
}

QString overview_text() {
  constexpr int kWidth = 61;
  const QStringList lines = {
      QString(),
      QString(),
      padded(QStringLiteral("  🏆 同时参与两个活动,收益最大化!"), kWidth),
      QString(),
      QString(kWidth, QLatin1Char(' ')),
      padded(QStringLiteral("  活动 1: Maker Points"), kWidth),
      padded(QStringLiteral("  ├─ 挂单超过 3 秒获得积分"), kWidth),
      padded(QStringLiteral("  ├─ 0-10 bps: 100% 积分"), kWidth),
      padded(QStringLiteral("  └─ 单边即可获得积分"), kWidth),
      QString(kWidth, QLatin1Char(' ')),
      padded(QStringLiteral("  活动 2: Uptime Campaign"), kWidth),
      padded(QStringLiteral("  ├─ 每月 500 万代币池"), kWidth),
      padded(QStringLiteral("  ├─ 必须 **双边挂单** (bid + ask)"), kWidth),
      padded(QStringLiteral("  ├─ 价格必须 ≤10 bps"), kWidth),
      padded(QStringLiteral("  ├─ 每小时 ≥30 分钟在线"), kWidth),
      padded(QStringLiteral("  └─ 订单上限：2 BTC/边"), kWidth),
      QString(59, QLatin1Char(' ')),
      padded(QStringLiteral("  ✅ 最佳策略："), kWidth),
      padded(QStringLiteral("  ├─ 双边挂单 (0-10 bps)"), kWidth),
      padded(QStringLiteral("  ├─ 保持 70%+ 在线时间"), kWidth),
      padded(QStringLiteral("  ├─ 订单大小：2 BTC (最大上限)"), kWidth),
      padded(QStringLiteral("  └─ 100% 积分 × 1.0x 倍率 = 双倍收益！"), kWidth),
      QString(),
      QString(),
      QStringLiteral("💰 收益计算示例（单账户每小时）："),
      QStringLiteral("  ├─ Maker Points: 100,000 × 2 (双边) × 100% = 200,000 分"),
      QStringLiteral("  ├─ Uptime: (2 BTC / 2) × 1.0x = 1.0 Maker Hours"),
      QStringLiteral("  └─ 多账户（5个）：×5 = 1,000,000 分/小时 + 5 Maker Hours/小时"),
  };
  QString text;
  for (const auto& line : lines) text += line + QLatin1Char('\n');
  return text + QString(8, QLatin1Char(' '));
}

QTimer* one_shot_timer(QObject* owner, void (DualCampaignGUI::*work)(), DualCampaignGUI* gui) {
  auto* timer = new QTimer(owner);
  timer->setSingleShot(true);
  QObject::connect(timer, &QTimer::timeout, gui, work);
  return timer;
}

}  // namespace

void apply_application_look() {
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  install_font_fallbacks();
  QApplication::setFont(ui_font(10));
}

DualCampaignGUI::DualCampaignGUI(QWidget* root, std::shared_ptr<AccountManager> account_manager, GuiOptions options)
    : root_(root),
      account_manager_(std::move(account_manager)),
      options_(options),
      log_sink_(LogSink::create()),
      poster_(std::make_shared<UiPoster>(this)),
      log_file_(account_manager_->storage_file().parent_path() / "logs") {
  QString title = QStringLiteral("🎯 StandX QuorlinV6");
  if (options_.sandbox) title += QStringLiteral(" — 🧪 沙盒模式：本地模拟交易所，不使用真实资金");
  root_->setWindowTitle(title);
  root_->setFixedSize(1150, 835);

  reset_all_account_status();
  setup_window();
  create_widgets();
  update_account_list();

  stats_timer_ = one_shot_timer(this, &DualCampaignGUI::update_stats_timer, this);
  log_timer_ = one_shot_timer(this, &DualCampaignGUI::process_log_queue, this);
  update_stats_timer();
  process_log_queue();

  log("🎯 QuorlinV6 已启动（网络熔断保护已启用）");
  log("💡 同时参与 Maker Points 和 Uptime Campaign");
  log("📋 请先在「账户管理」中添加账户");
}

DualCampaignGUI::~DualCampaignGUI() {
  poster_->close();
  log_sink_->close();
}

void DualCampaignGUI::reset_all_account_status() {
  try {
    const std::size_t count = account_manager_->reset_all_account_status();
    print_line(fmt::format("✅ 已重置 {} 个账户的登录状态", count));
  } catch (const std::exception& error) {
    print_line(fmt::format("⚠️ 重置账户状态失败: {}", error.what()));
  }
}

void DualCampaignGUI::setup_window() {
  root_->setAutoFillBackground(true);
  QPalette colors = root_->palette();
  colors.setColor(QPalette::Window, QColor(COLORS.bg));
  root_->setPalette(colors);
}

void DualCampaignGUI::create_widgets() {
  auto* layout = new QVBoxLayout(root_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  create_header(root_);
  notebook_ = create_styled_notebook(root_);
  add_with_margins(layout, notebook_, QMargins(10, 5, 10, 5), 1);
  create_overview_tab();
  create_account_tab();
  create_strategy_tab();
  create_control_tab();
  create_monitor_tab();
  create_status_bar(root_);
}

void DualCampaignGUI::create_header(QWidget* parent) {
  auto* header = new ModernFrame(parent, COLORS.accent);
  header->setObjectName(QStringLiteral("header"));
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(20, 15, 20, 15);

  auto* left = new QVBoxLayout;
  left->setSpacing(2);
  left->addWidget(make_label(header, QStringLiteral("🎯 StandX Quorlin"), ui_font(20, true), COLORS.gold));
  left->addWidget(make_label(header, QStringLiteral("Maker Points (100%) + Uptime Campaign (1.0x)"), ui_font(11),
                             COLORS.success));
  row->addLayout(left);
  row->addStretch();

  auto* right = new QVBoxLayout;
  right->setSpacing(2);
  right->addWidget(make_label(header, QStringLiteral("🏆 每月 500 万代币池"), ui_font(12, true), COLORS.gold), 0,
                   Qt::AlignRight);
  right->addWidget(make_label(header, QStringLiteral("⏱️  目标：70%+ 在线 | ≤10 bps | 双边挂单"), ui_font(10),
                              COLORS.text_secondary),
                   0, Qt::AlignRight);
  row->addLayout(right);

  add_with_margins(static_cast<QBoxLayout*>(parent->layout()), header, QMargins(15, 15, 15, 5));
}

QTabWidget* DualCampaignGUI::create_styled_notebook(QWidget* parent) {
  auto* notebook = new QTabWidget(parent);
  notebook->setObjectName(QStringLiteral("notebook"));
  notebook->setDocumentMode(true);
  notebook->tabBar()->setFont(ui_font(11, true));
  notebook->tabBar()->setDrawBase(false);
  notebook->setStyleSheet(QStringLiteral("QTabWidget::pane { border: none; background-color: %1; }"
                                         "QTabBar::tab { background-color: %2; color: %3; padding: 15px 30px;"
                                         " border: none; margin-right: 2px; }"
                                         "QTabBar::tab:selected { background-color: %4; color: white; }")
                              .arg(COLORS.bg, COLORS.panel, COLORS.text, COLORS.accent));
  return notebook;
}

ModernFrame* DualCampaignGUI::add_tab(const QString& title) {
  auto* page = new ModernFrame(notebook_, COLORS.bg);
  auto* page_layout = new QVBoxLayout(page);
  page_layout->setContentsMargins(10, 10, 10, 10);
  auto* container = new ModernFrame(page, COLORS.panel);
  auto* container_layout = new QVBoxLayout(container);
  container_layout->setContentsMargins(0, 0, 0, 0);
  container_layout->setSpacing(0);
  page_layout->addWidget(container);
  notebook_->addTab(page, QStringLiteral("  %1  ").arg(title));
  return container;
}

void DualCampaignGUI::create_overview_tab() {
  ModernFrame* container = add_tab(QStringLiteral("📊 活动总览"));
  ModernFrame* card = create_card(container, QStringLiteral("🎯 双吃活动说明"), overview_text(), 22, true);
  container->layout()->addWidget(card);
}

void DualCampaignGUI::create_status_bar(QWidget* parent) {
  auto* bar = new ModernFrame(parent, COLORS.accent);
  bar->setObjectName(QStringLiteral("status_bar"));
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);

  status_var_ = make_label(bar, QStringLiteral("就绪"), ui_font(9), COLORS.text_secondary);
  status_var_->setObjectName(QStringLiteral("status_var"));
  status_var_->setContentsMargins(20, 10, 20, 10);
  row->addWidget(status_var_, 1);

  if (options_.sandbox) {
    auto* notice = make_label(bar, QStringLiteral("🧪 沙盒模式：本地模拟交易所，不使用真实资金"), ui_font(9, true),
                              "white");
    notice->setObjectName(QStringLiteral("sandbox_notice"));
    notice->setContentsMargins(20, 10, 20, 10);
    row->addWidget(notice);
  }

  time_var_ = make_label(bar, QString(), mono_font(10), COLORS.gold);
  time_var_->setObjectName(QStringLiteral("time_var"));
  time_var_->setContentsMargins(20, 0, 20, 0);
  row->addWidget(time_var_);
  static_cast<QBoxLayout*>(parent->layout())->addWidget(bar);

  clock_timer_ = one_shot_timer(this, &DualCampaignGUI::update_time, this);
  update_time();
}

void DualCampaignGUI::update_time() {
  time_var_->setText(local_time_text(std::time(nullptr)));
  clock_timer_->start(1000);
}

void DualCampaignGUI::set_status(const QString& text) { status_var_->setText(text); }

void DualCampaignGUI::log(const std::string& message) { log_sink_->log(message); }

void DualCampaignGUI::process_log_queue() {
  const auto messages = log_sink_->take_queued(kLogPumpBatch);
  if (!messages.empty()) write_log_entries(messages);
  log_timer_->start(100);
}

void DualCampaignGUI::flush_logs() {
  for (auto messages = log_sink_->take_queued(kLogPumpBatch); !messages.empty();
       messages = log_sink_->take_queued(kLogPumpBatch)) {
    write_log_entries(messages);
  }
}

void DualCampaignGUI::write_log_entries(const std::vector<std::string>& messages) {
  const std::time_t now = std::time(nullptr);
  const QString stamp = QLatin1Char('[') + local_time_text(now) + QStringLiteral("] ");
  QString entries;
  for (const auto& message : messages) {
    log_file_.write(message, now);
    if (!entries.isEmpty()) entries += QLatin1Char('\n');
    QString entry = QString::fromStdString(message);
    entry.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    entry.replace(QLatin1Char('\n'), QChar::LineSeparator);  // one block per message, however many lines
    entries += stamp + entry;
  }
  log_text_->appendPlainText(entries);
  log_text_->verticalScrollBar()->setValue(log_text_->verticalScrollBar()->maximum());
}

}  // namespace campaign_desk::gui
