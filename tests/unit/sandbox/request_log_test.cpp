/*
 * Fills a RequestLog with made-up entries and checks which survive its two limits, one on the
 * number of entries and one on their total bytes. Each test puts one limit out of reach so that
 * the other decides, and tells entries apart by their targets.
 */
#include "sandbox/request_log.h"

#include <gtest/gtest.h>

namespace campaign_desk::sandbox {
namespace {

RequestLogEntry entry(const std::string& address, const std::string& target, std::size_t body_bytes = 0) {
  RequestLogEntry entry;
  entry.address = address;
  entry.origin = "perps";
  entry.method = "POST";
  entry.target = target;
  entry.header_names = {"Authorization", "x-request-signature"};
  entry.body.assign(body_bytes, 'x');
  return entry;
}

std::vector<std::string> targets(const std::vector<RequestLogEntry>& entries) {
  std::vector<std::string> found;
  for (const auto& e : entries) found.push_back(e.target);
  return found;
}

TEST(RequestLog, KeepsTheMostRecentEntriesOfAllAccountsWithinTheEntryLimit) {
  RequestLog log(3, 1 << 20);
  log.add(entry("0xa", "/1"));
  log.add(entry("0xb", "/2"));
  log.add(entry("0xa", "/3"));
  // Drops /1, the oldest of the whole log. The limit is shared by all accounts, so 0xb keeps its
  // single entry.
  log.add(entry("0xa", "/4"));
  EXPECT_EQ(log.size(), 3u);
  EXPECT_EQ(targets(log.of("0xa")), (std::vector<std::string>{"/3", "/4"}));
  EXPECT_EQ(targets(log.of("0xb")), (std::vector<std::string>{"/2"}));
  EXPECT_TRUE(log.of("0xc").empty());
}

TEST(RequestLog, LargeBodiesPushOutTheOldestWithinTheByteLimit) {
  RequestLog log(1000, 10'000);
  for (int i = 0; i < 5; ++i) log.add(entry("0xa", "/small" + std::to_string(i)));
  log.add(entry("0xa", "/big", 6'000));
  EXPECT_LE(log.bytes(), 10'000u);
  EXPECT_EQ(targets(log.of("0xa")).back(), "/big");
  // Two bodies of 6,000 together exceed 10,000, so /big has to go, and the small entries, being
  // older, go before it.
  log.add(entry("0xa", "/bigger", 6'000));
  EXPECT_EQ(targets(log.of("0xa")), (std::vector<std::string>{"/bigger"}));

  // One entry over the whole budget is still kept, alone.
  log.add(entry("0xa", "/huge", 50'000));
  EXPECT_EQ(targets(log.of("0xa")), (std::vector<std::string>{"/huge"}));
}

TEST(RequestLog, ALimitOfNoEntriesKeepsNothing) {
  RequestLog log(0, 1 << 20);
  log.add(entry("0xa", "/1"));
  EXPECT_EQ(log.size(), 0u);
}

}  // namespace
}  // namespace campaign_desk::sandbox
