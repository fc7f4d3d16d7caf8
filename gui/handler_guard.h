#pragma once

#include <exception>
#include <functional>
#include <string>

class QWidget;

namespace campaign_desk::gui {

// Runs one handler of the window (a button's command, a call posted to the
// user-interface thread). An exception it lets through is written with its
// trace to the diagnostic log and shown in one error box over `box_parent`;
// it never leaves the event loop, so the window stays usable.
void run_guarded(QWidget* box_parent, const std::string& what, const std::function<void()>& handler) noexcept;

// Writes a handler's failure with its trace to the diagnostic log.
void log_handler_failure(const std::string& what, const std::exception& error);

// `handler` wrapped in run_guarded, for places that take a callable. The
// box's parent must outlive the wrapper (the window's root does).
std::function<void()> guarded(QWidget* box_parent, std::string what, std::function<void()> handler);

}  // namespace campaign_desk::gui
