#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace campaign_desk::sandbox {

// One request of an account as it arrived.
struct RequestLogEntry {
  std::string address;  // the account's, lowercase
  std::string origin;   // "perps" or "offchain"
  std::uint64_t connection_id = 0;
  std::string method;
  std::string target;
  std::vector<std::string> header_names;  // in the order received
  std::string body;                       // raw bytes
  int status = 0;                         // the answer's status; 0 when none was sent
};

// The recent requests of every account, for tests and observation: one log
// for all accounts, bounded in entries and in bytes (bodies may be
// megabytes), the oldest dropped first. With many busy accounts each keeps
// only its last few. Thread-safe.
class RequestLog {
 public:
  RequestLog(std::size_t max_entries, std::size_t max_bytes);

  void add(RequestLogEntry entry);
  std::vector<RequestLogEntry> of(const std::string& address) const;  // oldest first

  std::size_t size() const;
  std::size_t bytes() const;  // an estimate of the memory held

 private:
  static std::size_t cost(const RequestLogEntry& entry);

  const std::size_t max_entries_;
  const std::size_t max_bytes_;
  mutable std::mutex mutex_;
  std::deque<RequestLogEntry> entries_;
  std::size_t bytes_ = 0;
};

}  // namespace campaign_desk::sandbox
