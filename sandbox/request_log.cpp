/*
 * Keeps recent requests in one deque guarded by one mutex, with a running byte total beside it.
 * New entries go in at the back and old ones leave from the front until both bounds hold. Readers
 * get copies, so nothing outside refers into the deque.
 */
#include "sandbox/request_log.h"

namespace campaign_desk::sandbox {

RequestLog::RequestLog(std::size_t max_entries, std::size_t max_bytes)
    : max_entries_(max_entries), max_bytes_(max_bytes) {}

std::size_t RequestLog::cost(const RequestLogEntry& entry) {
  std::size_t bytes = sizeof entry + entry.address.size() + entry.origin.size() + entry.method.size() +
                      entry.target.size() + entry.body.size();
  for (const auto& name : entry.header_names) bytes += sizeof name + name.size();
  return bytes;
}

void RequestLog::add(RequestLogEntry entry) {
  // A limit of zero turns the log off; without this return the loop below would still keep the
  // newest entry.
  if (max_entries_ == 0) return;
  const std::size_t entry_bytes = cost(entry);
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
  bytes_ += entry_bytes;
  // The newest entry stays even when it alone is over the byte budget.
  while (entries_.size() > 1 && (entries_.size() > max_entries_ || bytes_ > max_bytes_)) {
    // cost() counts string sizes, not capacities, so it gives the same figure that was added for
    // this entry.
    bytes_ -= cost(entries_.front());
    entries_.pop_front();
  }
}

std::vector<RequestLogEntry> RequestLog::of(const std::string& address) const {
  std::lock_guard lock(mutex_);
  std::vector<RequestLogEntry> found;
  for (const auto& entry : entries_)
    if (entry.address == address) found.push_back(entry);
  return found;
}

std::size_t RequestLog::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::size_t RequestLog::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

}  // namespace campaign_desk::sandbox
