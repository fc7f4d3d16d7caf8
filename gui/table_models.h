#pragma once

#include <set>
#include <string>
#include <vector>

#include <QAbstractTableModel>
#include <QMetaType>
#include <QString>
#include <QTableView>

#include "accounts/account_info.h"
#include "accounts/account_manager.h"
#include "engine/grinder_settings.h"
#include "engine/grinder_stats.h"

namespace campaign_desk::gui {

// Every row carries its account's wallet address under this role; actions
// find their account by it, never by the shown name.
inline constexpr int kWalletRole = Qt::UserRole;
// The row's typed record (AccountRow or StatsRow), for code that needs
// numbers rather than the shown text.
inline constexpr int kRecordRole = Qt::UserRole + 1;

// One row of the account list: the account's record without its secrets
// (the proxy kept only as its masked cell text).
struct AccountRow {
  AccountInfo account;
  std::string proxy_cell;
  bool sign_in_failing = false;  // the last renewal of its sign-in failed

  static AccountRow of(const AccountInfo& account, const std::set<std::string>& sign_in_failing);
};

// One row of the statistics table: an account's statistics record.
using StatsRow = AccountStatsEntry;

// A table of fixed columns over typed rows that formats its cells when asked.
class RecordTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  RecordTableModel(std::vector<QString> headings, std::vector<int> widths, Qt::Alignment alignment, QObject* parent);

  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  const std::vector<int>& widths() const { return widths_; }
  QString cell(int row, int column) const { return data(index(row, column), Qt::DisplayRole).toString(); }

 protected:
  virtual QString cell_text(int row, int column) const = 0;
  virtual QString wallet_of(int row) const = 0;
  virtual QVariant record_of(int row) const = 0;
  // Tells the views that these rows changed in every column.
  void rows_changed(int first, int last);

 private:
  const std::vector<QString> headings_;
  const std::vector<int> widths_;
  const Qt::Alignment alignment_;
};

// The account list: name, wallet, chain, proxy, strategy, status.
class AccountTableModel : public RecordTableModel {
  Q_OBJECT

 public:
  enum Column { kName, kWallet, kChain, kProxy, kStrategy, kStatus };
  explicit AccountTableModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  // Rebuilds every row from the store's records (clears the selection).
  void refresh(const std::vector<AccountInfo>& accounts, const std::set<std::string>& sign_in_failing = {});
  // Only the states, in place (the selection stays), when the rows still
  // show these accounts in this order; otherwise nothing.
  void refresh_states(const std::vector<AccountInfo>& accounts, const std::set<std::string>& sign_in_failing);

 protected:
  QString cell_text(int row, int column) const override;
  QString wallet_of(int row) const override;
  QVariant record_of(int row) const override;

 private:
  std::vector<AccountRow> rows_;
};

// The statistics table: account, cycles, uptime, points, maker hours, bid, ask.
class StatsTableModel : public RecordTableModel {
  Q_OBJECT

 public:
  enum Column { kAccount, kCycles, kUptime, kMakerPoints, kMakerHours, kBid, kAsk };
  explicit StatsTableModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  // The same accounts in the same order are updated in place (the rows whose
  // shown text changed); anything else is a reset. `usd_per_1000_points`
  // values the points in the net column.
  void refresh(std::vector<StatsRow> rows, double usd_per_1000_points);

 protected:
  QString cell_text(int row, int column) const override;
  QString wallet_of(int row) const override;
  QVariant record_of(int row) const override;

 private:
  std::vector<StatsRow> rows_;
  double usd_per_1000_points_ = kDefaultUsdPer1000Points;
};

// A view of a RecordTableModel: headings only, whole-row selection, room for
// `visible_rows` rows, and the model's column widths, stretched in proportion
// when the view is wider than their sum.
class RecordTableView : public QTableView {
  Q_OBJECT

 public:
  RecordTableView(RecordTableModel* model, int visible_rows, QWidget* parent);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void fit_columns();
  const std::vector<int> widths_;
};

class ModernFrame;

// A card titled `title`, last in `container`'s layout and taking its spare
// height, that shows `model` in a view of `visible_rows` rows named
// `object_name`.
RecordTableView* add_table_card(ModernFrame* container, const QString& title, RecordTableModel* model,
                                int visible_rows, const QString& object_name);

}  // namespace campaign_desk::gui

Q_DECLARE_METATYPE(campaign_desk::gui::AccountRow)
Q_DECLARE_METATYPE(campaign_desk::AccountStatsEntry)
