#pragma once

#include <map>

#include <QWidget>

#include "alerts/alert_choices.h"

class QCheckBox;
class QComboBox;

namespace campaign_desk::gui {

// The alerts settings' table of kinds: one row each, a check box that turns
// the kind on or off and its severity (greyed while the kind is off). The
// check box of a kind is "alert_kind_<name>", its severity
// "alert_severity_<name>".
class AlertKindsTable : public QWidget {
  Q_OBJECT

 public:
  explicit AlertKindsTable(QWidget* parent);

  void show_choices(const alerts::AlertChoices& choices);
  alerts::AlertChoices choices() const;

 private:
  struct Row {
    QCheckBox* told = nullptr;
    QComboBox* severity = nullptr;
  };
  std::map<alerts::AlertKind, Row> rows_;
};

// What a kind's row says ("余额不足停止").
QString alert_kind_caption(alerts::AlertKind kind);

}  // namespace campaign_desk::gui
