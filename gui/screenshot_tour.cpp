/*
 * Takes the window through login, start and quoting by itself and saves a picture of each tab. The
 * tour is a chain of polled steps on the event loop, each starting the next: wait for the logins,
 * start the accounts, wait for their quotes or the time limit, let the display settle, redraw the
 * charts, then save and report. The window must outlive the tour, since the steps hold it by
 * reference and their timers belong to it.
 */
#include "gui/screenshot_tour.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>

#include "gui/charts_page.h"
#include "gui/dual_campaign_gui.h"

namespace campaign_desk::gui {
namespace {

// Indexed by tab position, so the names must follow the notebook's order.
constexpr const char* kTabFiles[] = {"1-overview.png", "2-accounts.png", "3-strategy.png", "4-control.png",
                                     "5-monitor.png",  "6-charts.png"};

// Accounts whose statistics row shows both quotes.
int quoting_accounts(DualCampaignGUI& gui) {
  auto* table = gui.root()->findChild<QTableView*>(QStringLiteral("stats_tree"));
  if (!table || !table->model()) return 0;
  const QAbstractItemModel* model = table->model();
  int quoting = 0;
  for (int row = 0; row < model->rowCount(); ++row) {
    if (model->index(row, 5).data().toString() == QStringLiteral("✅") &&
        model->index(row, 6).data().toString() == QStringLiteral("✅"))
      ++quoting;
  }
  return quoting;
}

// Runs `step` every 200 ms until it returns true.
void poll(QObject* owner, std::function<bool()> step) {
  // The timer belongs to the owner and ends with it. It is removed with deleteLater() because the
  // call comes from within its own timeout handler.
  auto* timer = new QTimer(owner);
  QObject::connect(timer, &QTimer::timeout, owner, [timer, step = std::move(step)] {
    if (step()) timer->deleteLater();
  });
  timer->start(200);
}

}  // namespace

bool save_tab_screenshots(DualCampaignGUI& gui, const QString& folder) {
  QDir().mkpath(folder);
  QTabWidget* notebook = gui.notebook();
  const int shown = notebook->currentIndex();
  bool saved = true;
  for (int tab = 0; tab < notebook->count() && tab < static_cast<int>(std::size(kTabFiles)); ++tab) {
    notebook->setCurrentIndex(tab);
    // Lets the newly chosen tab lay out and paint before it is grabbed.
    QApplication::processEvents();
    // The save stands before `&& saved`, so one failed picture doesn't keep the later tabs from
    // being saved.
    saved = gui.root()->grab().save(QDir(folder).filePath(QString::fromLatin1(kTabFiles[tab])), "PNG") && saved;
  }
  notebook->setCurrentIndex(shown);
  return saved;
}

void run_screenshot_tour(DualCampaignGUI& gui, const QString& folder, std::function<void(int quoting)> done,
                         int quote_wait_ms) {
  auto* accounts = gui.root()->findChild<QTableView*>(QStringLiteral("account_tree"));
  accounts->selectAll();
  gui.login_selected();
  const std::size_t wanted = gui.account_manager().get_all_accounts().size();

  poll(&gui, [&gui, folder, done, wanted, quote_wait_ms] {
    // Goes on once every account has a session or no background task is left. With 5 accounts, 3
    // sessions and nothing running, the tour continues with those 3.
    if (gui.background_tasks().running() > 0 && gui.account_manager().session_count() < wanted) return false;
    if (gui.account_manager().session_count() == 0) {
      done(0);
      return true;
    }
    gui.start_all();
    // Shared because this step returns while the inner poll still needs the clock.
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    poll(&gui, [&gui, folder, done, clock, quote_wait_ms] {
      const int quoting = quoting_accounts(gui);
      // Compared with the sessions, not with all accounts, so a failed login doesn't hold the tour
      // until the time limit.
      const bool all = quoting > 0 && quoting == static_cast<int>(gui.account_manager().session_count());
      if (!all && clock->elapsed() < quote_wait_ms) return false;
      // A moment more, so that the log panel and the counters have caught up.
      QTimer::singleShot(1500, &gui, [&gui, folder, done, quoting] {
        // The earnings tab draws what the history holds by now.
        const int redraws = gui.charts_page().redraws();
        gui.charts_page().refresh();
        poll(&gui, [&gui, folder, done, quoting, redraws] {
          // A changed redraw count shows that the refresh has reached the charts.
          if (gui.charts_page().redraws() == redraws) return false;
          gui.notebook()->setCurrentIndex(0);
          save_tab_screenshots(gui, folder);
          done(quoting);
          return true;
        });
      });
      return true;
    });
    return true;
  });
}

}  // namespace campaign_desk::gui
