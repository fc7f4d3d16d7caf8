// The GUI tests run with a QApplication, offscreen unless a platform is set.
#include <QApplication>
#include <gtest/gtest.h>

#include "gui/dual_campaign_gui.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  campaign_desk::gui::apply_application_look();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
