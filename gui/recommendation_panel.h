#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "common/json.h"
#include "gui/modern_widgets.h"
#include "gui/window_context.h"
#include "lab/tab_recommendation.h"
#include "lab/tab_sweep.h"

class QLabel;
class QProgressBar;

namespace campaign_desk::gui {

// The strategy lab's recommendation: the tab's sweep on the recent recorded
// market (read from the history in the background), several seeds a set;
// shows the best set beside the tab's own with their figures, and copies it
// into the tab. Destroying the panel stops a run.
class RecommendationPanel : public ModernFrame {
  Q_OBJECT

 public:
  using CopyToTab = std::function<void(const Json& settings)>;
  RecommendationPanel(QWidget* parent, const WindowContext& context, lab::TabSweep sweep, CopyToTab copy_to_tab);
  ~RecommendationPanel() override;

  // Starts a recommendation, stopping one still running.
  void run();
  void cancel();
  // Puts the recommended set into the tab's fields; nothing before one is shown.
  void copy_recommended();

  // The policy the next run follows (shorter runs for tests).
  void set_policy(lab::RecommendationPolicy policy) { policy_ = std::move(policy); }
  bool running() const { return stop_ != nullptr; }
  const std::optional<lab::TabRecommendation>& recommendation() const { return recommendation_; }
  int recommendations_shown() const { return shown_; }

 private:
  void create_header();
  void create_comparison();
  void stop_running();
  void show_market(int run, const lab::RecommendationMarket& market, bool has_history);
  void show_progress(int run, double share);
  void show_recommendation(int run, lab::TabRecommendation recommendation, double seconds);
  void show_failure(int run, const QString& text);
  void show_running(bool running);

  const WindowContext context_;
  const lab::TabSweep sweep_;
  const CopyToTab copy_to_tab_;
  lab::RecommendationPolicy policy_;
  ModernButton* run_button_ = nullptr;
  ModernButton* cancel_button_ = nullptr;
  ModernButton* copy_button_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* market_ = nullptr;
  QLabel* status_ = nullptr;
  // The comparison's figures: [row][0] the tab's set, [row][1] the recommended one.
  std::vector<std::array<QLabel*, 2>> figures_;
  std::optional<lab::TabRecommendation> recommendation_;
  std::shared_ptr<std::stop_source> stop_;  // the running recommendation's
  int run_ = 0;                             // the newest run; older answers are dropped
  int shown_ = 0;
};

}  // namespace campaign_desk::gui
