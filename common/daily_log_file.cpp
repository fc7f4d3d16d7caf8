#include "gui/daily_log_file.h"

#include <algorithm>
#include <iostream>
#include <system_error>
#include <vector>

namespace campaign_desk::gui {
namespace {

constexpr const char* kPrefix = "campaign_desk-";
constexpr const char* kSuffix = ".log";

std::string local_text(std::time_t when, const char* format) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[32];
  std::strftime(text, sizeof text, format, &local);
  return text;
}

bool is_day_file(const std::string& name) {
  // campaign_desk-YYYY-MM-DD.log
  return name.size() == std::string(kPrefix).size() + 10 + std::string(kSuffix).size() && name.starts_with(kPrefix) &&
         name.ends_with(kSuffix);
}

}  // namespace

DailyLogFile::DailyLogFile(std::filesystem::path folder, std::size_t keep) : folder_(std::move(folder)), keep_(keep) {}

std::filesystem::path DailyLogFile::file_of(std::time_t when) const {
  return folder_ / (kPrefix + local_text(when, "%Y-%m-%d") + kSuffix);
}

void DailyLogFile::write(const std::string& message, std::time_t when) {
  const std::string day = local_text(when, "%Y-%m-%d");
  if (day != day_) open_day(day, when);
  if (!out_) return;
  out_ << '[' << local_text(when, "%Y-%m-%d %H:%M:%S") << "] " << message << '\n';
}

void DailyLogFile::flush() {
  if (out_.is_open()) out_.flush();
}

void DailyLogFile::open_day(const std::string& day, std::time_t when) {
  day_ = day;
  if (out_.is_open()) out_.close();
  std::error_code error;
  std::filesystem::create_directories(folder_, error);
  out_.clear();
  out_.open(file_of(when), std::ios::app | std::ios::binary);
  if (!out_) {
    if (!failure_reported_)
      std::cerr << "user log file cannot be written: " << file_of(when).string() << std::endl;
    failure_reported_ = true;
    return;
  }
  remove_old_days();
}

void DailyLogFile::remove_old_days() const {
  std::error_code error;
  std::vector<std::filesystem::path> days;
  for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
    if (entry.is_regular_file(error) && is_day_file(entry.path().filename().string())) days.push_back(entry.path());
  }
  if (days.size() <= keep_) return;
  std::sort(days.begin(), days.end());  // the date in the name sorts by day
  for (std::size_t i = 0; i + keep_ < days.size(); ++i) std::filesystem::remove(days[i], error);
}

}  // namespace campaign_desk::gui
