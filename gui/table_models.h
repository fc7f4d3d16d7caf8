#pragma once

#include <array>
#include <set>
#include <string>
#include <vector>

#include <QAbstractTableModel>
#include <QString>
#include <QTableView>

#include "accounts/account_info.h"
#include "engine/grinder_stats.h"

namespace campaign_desk::gui {

// Every row carries its account's wallet address under this role; actions
// find their account by it, never by the shown name.
inline constexpr int kWalletRole = Qt::UserRole;

// A table of fixed columns whose rows are ready-made cell texts.
class TextTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  struct Row {
    QString wallet;
    std::vector<QString> cells;
  };

  TextTableModel(std::vector<QString> headings, std::vector<int> widths, Qt::Alignment alignment, QObject* parent);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  const std::vector<int>& widths() const { return widths_; }
  const std::vector<Row>& rows() const { return rows_; }
  QString cell(int row, int column) const;

 protected:
  // Every row anew: views lose their selection.
  void reset_rows(std::vector<Row> rows);
  // The same accounts in the same order get their changed cells updated in
  // place; anything else is a reset.
  void update_rows(std::vector<Row> rows);

 private:
  const std::vector<QString> headings_;
  const std::vector<int> widths_;
  const Qt::Alignment alignment_;
  std::vector<Row> rows_;
};

// The account list: name, wallet, chain, proxy, strategy, status.
class AccountTableModel : public TextTableModel {
  Q_OBJECT

 public:
  enum Column { kName, kWallet, kChain, kProxy, kStrategy, kStatus };
  explicit AccountTableModel(QObject* parent = nullptr);

  // Rebuilds every row from the store's records (clears the selection). The
  // state of a logged-in account in `sign_in_failing` shows its sign-in as
  // lapsed.
  void refresh(const std::vector<AccountInfo>& accounts, const std::set<std::string>& sign_in_failing = {});
  // Only the state cells, in place (the selection stays), when the rows still
  // show these accounts in this order; otherwise nothing.
  void refresh_states(const std::vector<AccountInfo>& accounts, const std::set<std::string>& sign_in_failing);

 private:
  static QString status_text(const AccountInfo& account, const std::set<std::string>& sign_in_failing);
};

// One row of the statistics table, from a grinder's statistics record.
struct StatsRowInput {
  std::string wallet;
  std::string name;
  GrinderStats stats;
  bool sign_in_failing = false;
};

// The statistics table: account, cycles, uptime, points, maker hours, bid, ask.
class StatsTableModel : public TextTableModel {
  Q_OBJECT

 public:
  enum Column { kAccount, kCycles, kUptime, kMakerPoints, kMakerHours, kBid, kAsk };
  explicit StatsTableModel(QObject* parent = nullptr);

  void refresh(const std::vector<StatsRowInput>& rows);
  static Row row_of(const StatsRowInput& input);
};

// A view of a TextTableModel: headings only, whole-row selection, room for
// `visible_rows` rows, and the model's column widths, stretched in proportion
// when the view is wider than their sum.
class TextTableView : public QTableView {
  Q_OBJECT

 public:
  TextTableView(TextTableModel* model, int visible_rows, QWidget* parent);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void fit_columns();
  const std::vector<int> widths_;
};

}  // namespace campaign_desk::gui
