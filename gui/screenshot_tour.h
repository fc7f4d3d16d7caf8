#pragma once

#include <functional>
#include <memory>

#include <QString>

namespace campaign_desk::gui {

class DualCampaignGUI;

// Shows the window at work without anyone at the controls: selects every
// account, logs them in, starts them, waits until their quotes show (at most
// `quote_wait_ms` after the start), saves a PNG of each tab into `folder`
// ("1-overview.png" … "5-monitor.png") and then calls `done` with the number
// of accounts that quoted on both sides. Runs on the event loop; returns at once.
void run_screenshot_tour(DualCampaignGUI& gui, const QString& folder, std::function<void(int quoting)> done,
                         int quote_wait_ms = 20000);

// Saves a PNG of each tab of the window into `folder`; false when one failed.
bool save_tab_screenshots(DualCampaignGUI& gui, const QString& folder);

}  // namespace campaign_desk::gui
