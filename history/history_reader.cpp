#include "history/history_reader.h"

namespace campaign_desk {

bool HistoryReader::has_history() const { return !file_.empty() && std::filesystem::exists(file_); }

std::vector<HistoryRow> HistoryReader::rows(const HistoryQuery& query) const {
  if (!has_history()) return {};
  return HistoryStore(file_, SqliteDatabase::Mode::kReadOnly).rows(query);
}

}  // namespace campaign_desk
