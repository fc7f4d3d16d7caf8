/*
 * Turns the lab's rows into table text, one row per settings set. The columns are ten fixed ones
 * followed by one for each part of the ideal, and the headings, the widths and cell_text must keep
 * the same order. New results replace the old ones as a whole through refresh.
 */
#include "gui/lab_table_model.h"

#include <array>

#include "common/number_text.h"
#include "gui/theme.h"

namespace campaign_desk::gui {
namespace {

QString number(double value, int decimals) { return q(lab::report_number(value, decimals)); }
// Takes a fraction, not a percentage: 0.256 is shown as 25.6 %.
QString percent(double share) { return number(share * 100, 1) + QStringLiteral(" %"); }

// The headings of the ideal's parts, in lab::ideal_parts() order.
const std::array<QString, lab::kIdealPartCount>& ideal_part_headings() {
  // cell_text finds a part by its position, so reordering the headings alone would put shares
  // under the wrong name.
  static const std::array<QString, lab::kIdealPartCount> headings = {
      QStringLiteral("已赚得"),   QStringLiteral("最短挂单期"), QStringLiteral("重挂间隙"), QStringLiteral("静默期"),
      QStringLiteral("重挂延迟"), QStringLiteral("熔断"),         QStringLiteral("其他无报价"), QStringLiteral("低档位")};
  return headings;
}

std::vector<QString> column_headings() {
  std::vector<QString> all = {QStringLiteral(""), QStringLiteral("目标 BPS"), QStringLiteral("价格阈值"),
                              QStringLiteral("静默期(分)"), QStringLiteral("积分/小时"), QStringLiteral("理想占比"),
                              QStringLiteral("双边占比"), QStringLiteral("成交/小时"), QStringLiteral("盈亏 $/小时"),
                              QStringLiteral("净积分/小时")};
  all.insert(all.end(), ideal_part_headings().begin(), ideal_part_headings().end());
  return all;
}

std::vector<int> column_widths() {
  // Ten widths for kCurrent to kNetPointsPerHour, then 80 for each part, which matches
  // column_headings() in length.
  std::vector<int> all = {40, 75, 75, 80, 80, 80, 80, 80, 90, 95};
  all.insert(all.end(), lab::kIdealPartCount, 80);
  return all;
}

}  // namespace

LabTableModel::LabTableModel(QObject* parent)
    : RecordTableModel(column_headings(), column_widths(), Qt::AlignCenter, parent) {}

int LabTableModel::rowCount(const QModelIndex& parent) const {
  // A valid parent is a cell, and cells of a flat table have no children.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

void LabTableModel::refresh(std::vector<lab::LabRow> rows) {
  // rows_ may change only between these two calls, which make attached views drop their old
  // indexes and read again.
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

QString LabTableModel::cell_text(int index, int column) const {
  // The index isn't checked here, unlike in row(), so it must be below rowCount().
  const lab::LabRow& row = rows_[static_cast<std::size_t>(index)];
  const Json& settings = row.settings;
  switch (column) {
    case kCurrent: return row.current ? QStringLiteral("★") : QString();
    case kBpsTarget: return q(shortest_number_text(settings.at("bps_target").get<double>()));
    case kThreshold: return q(shortest_number_text(settings.at("price_adjust_threshold").get<double>()));
    case kQuietPeriod:
      // The setting is in whole seconds; the cast before the division keeps the fraction, so 90
      // gives 1.5 minutes, not 1.
      return number(static_cast<double>(settings.at("position_close_cooldown").get<std::int64_t>()) / 60, 2);
    case kPointsPerHour: return number(row.points_per_hour, 0);
    case kIdealShare: return percent(row.ideal_share);
    case kTwoSidedShare: return percent(row.two_sided_share);
    case kFillsPerHour: return number(row.fills_per_hour, 1);
    case kPnlPerHour: return number(row.pnl_per_hour, 3);
    case kNetPointsPerHour:
      return number(row.net_points_per_hour, 0) + (row.stopped_early ? QStringLiteral(" (余额不足停止)") : QString());
    default: break;
  }
  // kIdealPartsFirst is 10, so column 12 is part 2, the third heading. A column outside the parts
  // gets an empty cell.
  const int part = column - kIdealPartsFirst;
  if (part >= 0 && part < static_cast<int>(lab::kIdealPartCount))
    return percent(row.ideal_parts[lab::ideal_parts()[static_cast<std::size_t>(part)]]);
  return {};
}

}  // namespace campaign_desk::gui
