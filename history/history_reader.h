#pragma once

#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "accounts/session_actions.h"
#include "history/history_store.h"

namespace campaign_desk {

// The history as a reader beside the recorder sees it (the window's charts
// and export): each read opens the file read-only for itself, so it may run
// on any thread while the recorder writes.
class HistoryReader {
 public:
  explicit HistoryReader(std::filesystem::path file) : file_(std::move(file)) {}

  // Whether there is a history to read: a file named, and there.
  bool has_history() const;
  // The rows of `query`; none without a history. Throws SqliteError when the
  // file cannot be read.
  std::vector<HistoryRow> rows(const HistoryQuery& query) const;
  // The mark prices from `since` to before `until`, oldest first; none
  // without a history or in a file written before marks were kept. Throws
  // SqliteError when the file cannot be read.
  std::vector<MarkSample> marks(std::int64_t since, std::int64_t until) const;
  // HistoryStore::costs_since; empty without a history. Throws SqliteError
  // when the file cannot be read.
  std::unordered_map<std::string, double> costs_since(std::int64_t since) const;

 private:
  std::filesystem::path file_;
};

// The day costs a first start carries (start_sessions), read from the
// history file at `file`; none without one.
DayCostReader day_cost_reader(const std::filesystem::path& file);

}  // namespace campaign_desk
