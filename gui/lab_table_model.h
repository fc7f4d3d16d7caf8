#pragma once

#include <vector>

#include "gui/table_models.h"
#include "lab/lab_report.h"

namespace campaign_desk::gui {

// The strategy lab's results: the three swept settings and what each set
// earned per hour of market time, the tab's current set starred; then where
// the ideal went, a column for each part (lab::ideal_parts() in order).
class LabTableModel : public RecordTableModel {
  Q_OBJECT

 public:
  enum Column {
    kCurrent,
    kBpsTarget,
    kThreshold,
    kQuietPeriod,
    kPointsPerHour,
    kIdealShare,
    kTwoSidedShare,
    kFillsPerHour,
    kPnlPerHour,
    kNetPointsPerHour,
    kIdealPartsFirst
  };
  explicit LabTableModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  void refresh(std::vector<lab::LabRow> rows);
  const lab::LabRow& row(int index) const { return rows_.at(static_cast<std::size_t>(index)); }

 protected:
  QString cell_text(int row, int column) const override;
  QString wallet_of(int) const override { return {}; }
  QVariant record_of(int row) const override { return row; }

 private:
  std::vector<lab::LabRow> rows_;
};

}  // namespace campaign_desk::gui
