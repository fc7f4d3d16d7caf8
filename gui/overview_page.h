#pragma once

namespace campaign_desk::gui {

class ModernFrame;

// The overview tab: one card explaining the two campaigns.
class OverviewPage {
 public:
  explicit OverviewPage(ModernFrame* container);
};

}  // namespace campaign_desk::gui
