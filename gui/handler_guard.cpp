/*
 * Turns an exception from a window handler into a diagnostic log entry and then an error box. The
 * log comes first, so the entry exists even when the box can't be shown.
 */
#include "gui/handler_guard.h"

#include <exception>
#include <stdexcept>

#include <QWidget>

#include "common/diag_log.h"
#include "common/exception_text.h"
#include "gui/message_boxes.h"
#include "gui/theme.h"

namespace campaign_desk::gui {

void log_handler_failure(const std::string& what, const std::exception& error) {
  diag::logger("dual_campaign_gui")->error("{} 出错: {}\n{}", what, error.what(), failure_trace(what, error));
}

void run_guarded(QWidget* box_parent, const std::string& what, const std::function<void()>& handler) noexcept {
  std::string failure;
  try {
    handler();
    return;
  } catch (const std::exception& error) {
    failure = error.what();
    log_handler_failure(what, error);
  } catch (...) {
    failure = "unknown error";
    // A thrown value of another type carries no text, so a runtime_error takes its place in the
    // same logging path.
    log_handler_failure(what, std::runtime_error(failure));
  }
  // The box gets its own try because an exception leaving this noexcept function would end the
  // process.
  try {
    show_error(box_parent, QStringLiteral("错误"), q(failure));
  } catch (...) {
    // Nothing is left to tell the user with; the log has it.
  }
}

std::function<void()> guarded(QWidget* box_parent, std::string what, std::function<void()> handler) {
  return [box_parent, what = std::move(what), handler = std::move(handler)] { run_guarded(box_parent, what, handler); };
}

}  // namespace campaign_desk::gui
