/*
 * Passes work between the window's thread and background threads. Calls to the window are wrapped
 * in the handler guard before they are queued, and a background job that throws sends its error
 * text back by the same road.
 */
#include "gui/window_context.h"

#include "gui/handler_guard.h"
#include "gui/message_boxes.h"
#include "gui/theme.h"

namespace campaign_desk::gui {

void HistoryFlush::set(std::function<void()> flush) {
  std::lock_guard lock(mutex_);
  flush_ = std::move(flush);
}

void HistoryFlush::operator()() const {
  std::function<void()> flush;
  {
    std::lock_guard lock(mutex_);
    // Copied under the lock but called outside it, so a slow flush does not block set(), and a
    // flush that itself calls set() does not deadlock.
    flush = flush_;
  }
  if (flush) flush();
}

void WindowContext::post(std::function<void()> call) const {
  poster->post(guarded(root, "posted call", std::move(call)));
}

void WindowContext::run_in_background(std::function<void()> job) const {
  // The job takes its own copy of the context, so the shared services stay alive until it ends.
  background->run([context = *this, job = std::move(job)] {
    try {
      job();
    } catch (const std::exception& error) {
      log_handler_failure("background task", error);
      context.post([root = context.root, text = std::string(error.what())] {
        show_error(root, QStringLiteral("错误"), q(text));
      });
    }
  });
}

}  // namespace campaign_desk::gui
