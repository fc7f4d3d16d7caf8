// The alerts settings' kinds: on or off, and how gravely each is told.
#include "gui/alert_kinds_table.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>

#include "gui/modern_widgets.h"
#include "gui/theme.h"

namespace campaign_desk::gui {
namespace {

// Builds a grid with one line per alert kind and converts between its widgets and an AlertChoices
// value. The constructor creates the widgets and stores them in rows_ by kind; show_choices()
// writes a value into them and choices() reads one back. Only departures from the defaults are
// read back: kinds that are off, and severities that differ from the kind's own default. The
// severity travels as item data on the combo box, so captions and item order can change without
// touching the conversion.
constexpr alerts::AlertSeverity kSeverities[] = {alerts::AlertSeverity::info, alerts::AlertSeverity::warning,
                                                 alerts::AlertSeverity::critical};

QString severity_caption(alerts::AlertSeverity severity) {
  switch (severity) {
    case alerts::AlertSeverity::info: return QStringLiteral("信息");
    case alerts::AlertSeverity::warning: return QStringLiteral("警告");
    case alerts::AlertSeverity::critical: return QStringLiteral("严重");
  }
  // Not reached for the three enumerators above; it gives a value outside them an empty caption.
  return {};
}

}  // namespace

QString alert_kind_caption(alerts::AlertKind kind) {
  switch (kind) {
    case alerts::AlertKind::balance_stop: return QStringLiteral("余额不足停止");
    case alerts::AlertKind::sign_in_failing: return QStringLiteral("登录续期持续失败");
    case alerts::AlertKind::left_after_stop: return QStringLiteral("停止后仍有挂单或持仓");
    case alerts::AlertKind::refusals: return QStringLiteral("请求持续被拒绝");
    case alerts::AlertKind::position_open: return QStringLiteral("持仓超时未对冲");
    case alerts::AlertKind::loss_limit: return QStringLiteral("达到亏损上限停止");
    case alerts::AlertKind::daily_summary: return QStringLiteral("每日汇总");
    case alerts::AlertKind::history_paused: return QStringLiteral("历史记录暂停");
    case alerts::AlertKind::history_resumed: return QStringLiteral("历史记录恢复");
    case alerts::AlertKind::log_file_failing: return QStringLiteral("日志文件无法写入");
    case alerts::AlertKind::log_file_recovered: return QStringLiteral("日志文件恢复写入");
  }
  // A kind without a caption above shows its internal name, so its row is still labelled.
  return q(std::string(alerts::kind_name(kind)));
}

AlertKindsTable::AlertKindsTable(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("alert_kinds"));
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(3);
  const auto heading = [&](const QString& text, int column) {
    grid->addWidget(make_label(this, text, ui_font(9, true), COLORS.text_secondary), 0, column);
  };
  heading(QStringLiteral("提醒类型"), 0);
  heading(QStringLiteral("名称"), 1);
  heading(QStringLiteral("级别"), 2);
  const QString box_style = QStringLiteral("QCheckBox { color: %1; }"
                                           "QComboBox { background-color: %2; color: white; border: none;"
                                           " padding: 2px 4px; }"
                                           "QComboBox:disabled { color: %3; }")
                                .arg(COLORS.text, COLORS.input, COLORS.text_secondary);
  int line = 1;
  for (const alerts::AlertKind kind : alerts::all_alert_kinds()) {
    const QString name = q(std::string(alerts::kind_name(kind)));
    Row row;
    row.told = new QCheckBox(alert_kind_caption(kind), this);
    row.told->setObjectName(QStringLiteral("alert_kind_") + name);
    row.told->setFont(ui_font(9));
    row.told->setStyleSheet(box_style);
    row.severity = new QComboBox(this);
    row.severity->setObjectName(QStringLiteral("alert_severity_") + name);
    row.severity->setFont(ui_font(9));
    row.severity->setStyleSheet(box_style);
    for (const alerts::AlertSeverity severity : kSeverities)
      row.severity->addItem(severity_caption(severity), static_cast<int>(severity));
    // Covers clicks by the user. show_choices() sets the enabled state itself and does not rely on
    // this signal.
    QObject::connect(row.told, &QCheckBox::toggled, row.severity, &QWidget::setEnabled);
    grid->addWidget(row.told, line, 0);
    grid->addWidget(make_label(this, name, mono_font(9), COLORS.text_secondary), line, 1);
    grid->addWidget(row.severity, line, 2);
    rows_[kind] = row;
    ++line;
  }
  grid->setColumnStretch(0, 1);
  // Starts from default-constructed choices, so the widgets agree with each other even before a
  // caller supplies settings.
  show_choices({});
}

void AlertKindsTable::show_choices(const alerts::AlertChoices& choices) {
  for (auto& [kind, row] : rows_) {
    row.told->setChecked(choices.told(kind));
    // Set explicitly because toggled fires only on a change. A new check box is already unchecked,
    // so for a kind that is off setChecked(false) emits nothing and the severity box would stay
    // enabled.
    row.severity->setEnabled(choices.told(kind));
    row.severity->setCurrentIndex(row.severity->findData(static_cast<int>(choices.severity_of(kind))));
  }
}

// A kind that is on and at its default severity leaves no entry at all. The severity of a kind
// that is off is still read, so a changed level is kept for when the kind is turned on again.
alerts::AlertChoices AlertKindsTable::choices() const {
  alerts::AlertChoices choices;
  for (const auto& [kind, row] : rows_) {
    if (!row.told->isChecked()) choices.off.insert(kind);
    const auto severity = static_cast<alerts::AlertSeverity>(row.severity->currentData().toInt());
    if (severity != alerts::default_severity(kind)) choices.severities[kind] = severity;
  }
  return choices;
}

}  // namespace campaign_desk::gui
