#include "gui/table_models.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <numeric>

#include <fmt/format.h>

#include "accounts/account_display.h"
#include "accounts/monitor_figures.h"
#include "gui/theme.h"

namespace campaign_desk::gui {
TextTableModel::TextTableModel(std::vector<QString> headings, std::vector<int> widths, Qt::Alignment alignment,
                               QObject* parent)
    : QAbstractTableModel(parent), headings_(std::move(headings)), widths_(std::move(widths)), alignment_(alignment) {}

int TextTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TextTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(headings_.size());
}

QVariant TextTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) return {};
  const Row& row = rows_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
      return row.cells[static_cast<std::size_t>(index.column())];
    case kWalletRole:
      return row.wallet;
    case Qt::TextAlignmentRole:
      return static_cast<int>(alignment_ | Qt::AlignVCenter);
    default:
      return {};
  }
}

QVariant TextTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
  if (role == Qt::DisplayRole) return headings_[static_cast<std::size_t>(section)];
  if (role == Qt::TextAlignmentRole) return static_cast<int>(alignment_ | Qt::AlignVCenter);
  return {};
}

QString TextTableModel::cell(int row, int column) const {
  return data(index(row, column), Qt::DisplayRole).toString();
}

void TextTableModel::reset_rows(std::vector<Row> rows) {
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

void TextTableModel::update_rows(std::vector<Row> rows) {
  const bool same_accounts = rows.size() == rows_.size() &&
                             std::equal(rows.begin(), rows.end(), rows_.begin(),
                                        [](const Row& a, const Row& b) { return a.wallet == b.wallet; });
  if (!same_accounts) return reset_rows(std::move(rows));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].cells == rows_[i].cells) continue;
    rows_[i].cells = std::move(rows[i].cells);
    const int row = static_cast<int>(i);
    emit dataChanged(index(row, 0), index(row, columnCount() - 1), {Qt::DisplayRole});
  }
}

AccountTableModel::AccountTableModel(QObject* parent)
    : TextTableModel({QStringLiteral("账户名称"), QStringLiteral("钱包地址"), QStringLiteral("链"),
                      QStringLiteral("代理"), QStringLiteral("策略"), QStringLiteral("状态")},
                     {100, 260, 50, 150, 120, 80}, Qt::AlignLeft, parent) {}

QString AccountTableModel::status_text(const AccountInfo& account, const std::set<std::string>& sign_in_failing) {
  if (account.is_active && sign_in_failing.count(account.wallet_address)) return q(kSignInLapsedText);
  return q(status_cell_text(account));
}

void AccountTableModel::refresh(const std::vector<AccountInfo>& accounts, const std::set<std::string>& sign_in_failing) {
  std::vector<Row> rows;
  rows.reserve(accounts.size());
  for (const auto& account : accounts) {
    rows.push_back(Row{q(account.wallet_address),
                       {q(account.name), q(wallet_cell_text(account.wallet_address)), q(chain_cell_text(account.chain)),
                        q(proxy_cell_text(account.proxy)), q(strategy_cell_text(account)),
                        status_text(account, sign_in_failing)}});
  }
  reset_rows(std::move(rows));
}

void AccountTableModel::refresh_states(const std::vector<AccountInfo>& accounts,
                                       const std::set<std::string>& sign_in_failing) {
  bool same_accounts = accounts.size() == rows().size();
  for (std::size_t i = 0; same_accounts && i < accounts.size(); ++i)
    same_accounts = rows()[i].wallet == q(accounts[i].wallet_address);
  if (!same_accounts) return;  // the next full refresh shows them
  std::vector<Row> updated = rows();
  for (std::size_t i = 0; i < accounts.size(); ++i)
    updated[i].cells[kStatus] = status_text(accounts[i], sign_in_failing);
  update_rows(std::move(updated));
}

StatsTableModel::StatsTableModel(QObject* parent)
    : TextTableModel({QStringLiteral("账户"), QStringLiteral("轮数"), QStringLiteral("在线时长"), QStringLiteral("积分"),
                      QStringLiteral("Maker Hours"), QStringLiteral("买单"), QStringLiteral("卖单")},
                     {120, 60, 90, 70, 100, 50, 50}, Qt::AlignCenter, parent) {}

TextTableModel::Row StatsTableModel::row_of(const StatsRowInput& input) {
  Row row{q(input.wallet), {}};
  for (const auto& cell : monitor_row_cells(input.name, input.stats, input.sign_in_failing)) row.cells.push_back(q(cell));
  return row;
}

void StatsTableModel::refresh(const std::vector<StatsRowInput>& rows) {
  std::vector<Row> built;
  built.reserve(rows.size());
  for (const auto& input : rows) built.push_back(row_of(input));
  update_rows(std::move(built));
}

TextTableView::TextTableView(TextTableModel* model, int visible_rows, QWidget* parent)
    : QTableView(parent), widths_(model->widths()) {
  setModel(model);
  verticalHeader()->hide();
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setShowGrid(false);
  setWordWrap(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setStretchLastSection(false);
  verticalHeader()->setDefaultSectionSize(QFontMetrics(font()).height() + 8);
  setMinimumHeight(horizontalHeader()->sizeHint().height() + verticalHeader()->defaultSectionSize() * visible_rows + 4);
  fit_columns();
}

void TextTableView::resizeEvent(QResizeEvent* event) {
  QTableView::resizeEvent(event);
  fit_columns();
}

void TextTableView::fit_columns() {
  const int total = std::accumulate(widths_.begin(), widths_.end(), 0);
  const int available = viewport()->width();
  int used = 0;
  for (std::size_t column = 0; column < widths_.size(); ++column) {
    int width = widths_[column];
    if (available > total) {
      width = column + 1 == widths_.size() ? available - used : widths_[column] * available / total;
    }
    setColumnWidth(static_cast<int>(column), width);
    used += width;
  }
}

}  // namespace campaign_desk::gui
