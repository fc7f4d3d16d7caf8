/*
 * Answers each read through a read-only HistoryStore made for that call and dropped after it, so
 * no open file is kept between reads or shared by threads. A missing file gives an empty result,
 * not an error.
 */
#include "history/history_reader.h"

namespace campaign_desk {

bool HistoryReader::has_history() const { return !file_.empty() && std::filesystem::exists(file_); }

std::vector<HistoryRow> HistoryReader::rows(const HistoryQuery& query) const {
  if (!has_history()) return {};
  return HistoryStore(file_, SqliteDatabase::Mode::kReadOnly).rows(query);
}

std::vector<MarkSample> HistoryReader::marks(std::int64_t since, std::int64_t until) const {
  if (!has_history()) return {};
  return HistoryStore(file_, SqliteDatabase::Mode::kReadOnly).marks(since, until);
}

std::unordered_map<std::string, double> HistoryReader::costs_since(std::int64_t since) const {
  if (!has_history()) return {};
  return HistoryStore(file_, SqliteDatabase::Mode::kReadOnly).costs_since(since);
}

DayCostReader day_cost_reader(const std::filesystem::path& file) {
  if (file.empty()) return {};
  // The returned reader owns its HistoryReader and looks for the file at each call, so a file
  // created later is found.
  return [reader = HistoryReader(file)](std::int64_t since) { return reader.costs_since(since); };
}

}  // namespace campaign_desk
