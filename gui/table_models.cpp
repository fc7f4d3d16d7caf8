/*
 * Feeds account and statistics records to Qt table views, turning them into text when a view asks
 * for a cell. The base model answers Qt's role queries through three row hooks, which its two
 * subclasses implement over their own row vectors. A refresh either resets the model, which drops
 * the view's selection, or replaces data in place and signals just the rows that differ, which
 * keeps it. The view copies the model's column widths when built and fits them again on every
 * resize. A card builder joins model and view under one Qt parent.
 */
#include "gui/table_models.h"

#include <QBoxLayout>
#include <QFontMetrics>
#include <QHeaderView>
#include <numeric>

#include "accounts/account_display.h"
#include "accounts/monitor_figures.h"
#include "gui/modern_widgets.h"
#include "gui/theme.h"

namespace campaign_desk::gui {

// Copies the whole account, then blanks the secrets in the copy, so the caller's record keeps
// them. The row leaves the model through kRecordRole, so a secret field added to AccountInfo has
// to be cleared here as well.
AccountRow AccountRow::of(const AccountInfo& account, const std::set<std::string>& sign_in_failing) {
  AccountRow row{account, proxy_cell_text(account.proxy), sign_in_failing.count(account.wallet_address) > 0};
  row.account.private_key = SecretText();
  row.account.proxy = WipedString();
  row.account.stored_private_key.clear();
  row.account.stored_proxy.clear();
  return row;
}

RecordTableModel::RecordTableModel(std::vector<QString> headings, std::vector<int> widths, Qt::Alignment alignment,
                                   QObject* parent)
    : QAbstractTableModel(parent), headings_(std::move(headings)), widths_(std::move(widths)), alignment_(alignment) {}

int RecordTableModel::columnCount(const QModelIndex& parent) const {
  // A valid parent means a cell, and cells of a flat table have no children.
  return parent.isValid() ? 0 : static_cast<int>(headings_.size());
}

QVariant RecordTableModel::data(const QModelIndex& index, int role) const {
  // The row hooks index their vectors unchecked, so this test is their bounds check. An index kept
  // from before a refresh that shortened the table gets an empty value.
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) return {};
  switch (role) {
    case Qt::DisplayRole:
      return cell_text(index.row(), index.column());
    case kWalletRole:
      return wallet_of(index.row());
    case kRecordRole:
      return record_of(index.row());
    case Qt::TextAlignmentRole:
      return static_cast<int>(alignment_ | Qt::AlignVCenter);
    default:
      return {};
  }
}

QVariant RecordTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
  if (role == Qt::DisplayRole) return headings_[static_cast<std::size_t>(section)];
  if (role == Qt::TextAlignmentRole) return static_cast<int>(alignment_ | Qt::AlignVCenter);
  return {};
}

void RecordTableModel::rows_changed(int first, int last) {
  // kWalletRole is left out because rows are updated in place only when their wallets already
  // match.
  emit dataChanged(index(first, 0), index(last, columnCount() - 1), {Qt::DisplayRole, kRecordRole});
}

AccountTableModel::AccountTableModel(QObject* parent)
    : RecordTableModel({QStringLiteral("账户名称"), QStringLiteral("钱包地址"), QStringLiteral("链"),
                        QStringLiteral("代理"), QStringLiteral("策略"), QStringLiteral("状态")},
                       {100, 260, 50, 150, 120, 80}, Qt::AlignLeft, parent) {}

int AccountTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QString AccountTableModel::cell_text(int row, int column) const {
  const AccountRow& shown = rows_[static_cast<std::size_t>(row)];
  switch (column) {
    case kName:
      return q(shown.account.name);
    case kWallet:
      return q(wallet_cell_text(shown.account.wallet_address));
    case kChain:
      return q(chain_cell_text(shown.account.chain));
    case kProxy:
      return q(shown.proxy_cell);
    case kStrategy:
      return q(strategy_cell_text(shown.account));
    // Serves kStatus, the one column without its own case.
    default:
      return q(status_cell_text(shown.account, shown.sign_in_failing));
  }
}

QString AccountTableModel::wallet_of(int row) const {
  return q(rows_[static_cast<std::size_t>(row)].account.wallet_address);
}

QVariant AccountTableModel::record_of(int row) const {
  return QVariant::fromValue(rows_[static_cast<std::size_t>(row)]);
}

void AccountTableModel::refresh(const std::vector<AccountInfo>& accounts, const std::set<std::string>& sign_in_failing) {
  // The rows may change only between the begin and end calls, since views drop their indexes and
  // selection on a reset.
  beginResetModel();
  rows_.clear();
  rows_.reserve(accounts.size());
  for (const auto& account : accounts) rows_.push_back(AccountRow::of(account, sign_in_failing));
  endResetModel();
}

void AccountTableModel::refresh_states(const std::vector<AccountInfo>& accounts,
                                       const std::set<std::string>& sign_in_failing) {
  // The size test comes first so that rows_[i] below stays within range. Order counts too: wallets
  // A, B shown against B, A given is a mismatch.
  bool same_accounts = accounts.size() == rows_.size();
  for (std::size_t i = 0; same_accounts && i < accounts.size(); ++i)
    same_accounts = rows_[i].account.wallet_address == accounts[i].wallet_address;
  if (!same_accounts) return;  // the next full refresh shows them
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    AccountRow& row = rows_[i];
    const bool failing = sign_in_failing.count(row.account.wallet_address) > 0;
    // Unchanged rows send no signal, so a timer can call this often without repainting. Other
    // edits, such as a new name, are not looked at here and wait for refresh().
    if (row.account.is_active == accounts[i].is_active && row.sign_in_failing == failing) continue;
    row.account.is_active = accounts[i].is_active;
    row.sign_in_failing = failing;
    rows_changed(static_cast<int>(i), static_cast<int>(i));
  }
}

StatsTableModel::StatsTableModel(QObject* parent)
    : RecordTableModel({QStringLiteral("账户"), QStringLiteral("轮数"), QStringLiteral("在线时长"),
                        QStringLiteral("积分"), QStringLiteral("Maker Hours"), QStringLiteral("买单"),
                        QStringLiteral("卖单"), q(kCostHeadings[0]), q(kCostHeadings[1]), q(kCostHeadings[2]),
                        q(kCostHeadings[3]), q(kCostHeadings[4])},
                       {120, 60, 90, 70, 100, 50, 50, 70, 70, 80, 70, 80}, Qt::AlignCenter, parent) {}

int StatsTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QString StatsTableModel::cell_text(int row, int column) const {
  const StatsRow& stats = rows_[static_cast<std::size_t>(row)];
  const auto monitor = monitor_row_cells(stats.name, stats.stats, stats.sign_in_failing);
  const auto at = static_cast<std::size_t>(column);
  // The monitor cells come first and the cost cells follow. With seven monitor cells, column 9
  // reads cost cell 2. The subscript is unchecked, so the two lists together must cover all twelve
  // headings.
  return q(at < monitor.size() ? monitor[at] : cost_row_cells(stats, usd_per_1000_points_)[at - monitor.size()]);
}

QString StatsTableModel::wallet_of(int row) const { return q(rows_[static_cast<std::size_t>(row)].wallet); }

QVariant StatsTableModel::record_of(int row) const { return QVariant::fromValue(rows_[static_cast<std::size_t>(row)]); }

void StatsTableModel::refresh(std::vector<StatsRow> rows, double usd_per_1000_points) {
  // The rows on screen were formatted with the old value, so it is kept for the comparison below.
  // Comparing both sides with the new one would miss a row whose net figure moved only because the
  // value did.
  const double shown_value = usd_per_1000_points_;
  usd_per_1000_points_ = usd_per_1000_points;
  const bool same_accounts =
      rows.size() == rows_.size() && std::equal(rows.begin(), rows.end(), rows_.begin(), [](const auto& a, const auto& b) {
        return a.wallet == b.wallet;
      });
  // The new point value is already stored here, so cells that views request after the reset use
  // it. Two empty lists count as the same accounts and fall through to a loop that does nothing.
  if (!same_accounts) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
    return;
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const bool shown_same = monitor_row_cells(rows[i].name, rows[i].stats, rows[i].sign_in_failing) ==
                                monitor_row_cells(rows_[i].name, rows_[i].stats, rows_[i].sign_in_failing) &&
                            cost_row_cells(rows[i], usd_per_1000_points) == cost_row_cells(rows_[i], shown_value);
    // Stored even when the text is the same, so kRecordRole hands out the latest figures. The
    // comparison has to come before this move, which empties rows[i].
    rows_[i] = std::move(rows[i]);
    if (!shown_same) rows_changed(static_cast<int>(i), static_cast<int>(i));
  }
}

RecordTableView::RecordTableView(RecordTableModel* model, int visible_rows, QWidget* parent)
    : QTableView(parent), widths_(model->widths()) {
  setModel(model);
  verticalHeader()->hide();
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setShowGrid(false);
  setWordWrap(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // A bar that is always present keeps the viewport width, which fit_columns() shares out, from
  // changing as rows come and go.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  horizontalHeader()->setHighlightSections(false);
  // fit_columns() sizes the last column itself, so Qt's own stretching stays off.
  horizontalHeader()->setStretchLastSection(false);
  verticalHeader()->setDefaultSectionSize(QFontMetrics(font()).height() + 8);
  // Room for the header, the rows and 4 spare pixels. A font 16 pixels high gives 24-pixel rows,
  // so ten rows need the header's height plus 244.
  setMinimumHeight(horizontalHeader()->sizeHint().height() + verticalHeader()->defaultSectionSize() * visible_rows + 4);
  fit_columns();
}

void RecordTableView::resizeEvent(QResizeEvent* event) {
  QTableView::resizeEvent(event);
  fit_columns();
}

// When the view is no wider than the sum, the base widths stand and the horizontal bar appears if
// needed. Otherwise each column is scaled with integer division and the last takes the remainder.
// Widths 100, 260, 50, 150, 120, 80 sum to 760; in 1000 pixels they become 131, 342, 65, 197, 157
// and 108, leaving no gap.
void RecordTableView::fit_columns() {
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

RecordTableView* add_table_card(ModernFrame* container, const QString& title, RecordTableModel* model,
                                int visible_rows, const QString& object_name) {
  ModernFrame* card = create_card(container, title);
  auto* frame = new ModernFrame(card, COLORS.panel);
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(10, 10, 10, 10);
  // The frame now owns the model and deletes it, so the caller must not.
  model->setParent(frame);
  auto* view = new RecordTableView(model, visible_rows, frame);
  view->setObjectName(object_name);
  layout->addWidget(view);
  card_layout(card)->addWidget(frame, 1);
  // The cast is unchecked: the container must already have a QBoxLayout.
  static_cast<QBoxLayout*>(container->layout())->addWidget(card, 1);
  return view;
}

}  // namespace campaign_desk::gui
