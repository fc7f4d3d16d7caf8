#include "tests/support/ws_test_server.h"

namespace campaign_desk::testing {

WsTestServer::WsTestServer(std::chrono::milliseconds ping_interval, std::size_t max_queued_bytes)
    : local_([](const sandbox::RecordedRequest&) { return sandbox::Reply::text(404, "not found"); }) {
  local_.server().set_upgrade_handler(
      [this, ping_interval, max_queued_bytes](sandbox::TlsStream& stream, sandbox::UpgradeRequest request, std::uint64_t connection_id) {
        {
          std::unique_lock lock(mutex_);
          ++upgrade_requests_;
          changed_.notify_all();
          wait_while_held(lock, upgrades_held_);
          if (stopping_) return;
        }
        const std::string path(request.target());
        sandbox::WsServerSession::Handlers handlers;
        handlers.on_open = [this, path](const std::shared_ptr<sandbox::WsServerSession>& session) {
          std::lock_guard lock(mutex_);
          sessions_[path].push_back(session);
          changed_.notify_all();
        };
        handlers.on_message = [this, path](sandbox::WsServerSession&, const std::string& text) {
          std::unique_lock lock(mutex_);
          messages_[path].push_back(text);
          changed_.notify_all();
          wait_while_held(lock, reading_held_);
        };
        handlers.on_pong = [this](sandbox::WsServerSession&) {
          std::lock_guard lock(mutex_);
          ++pongs_;
          changed_.notify_all();
        };
        handlers.on_close = [this, path](sandbox::WsServerSession&) {
          std::lock_guard lock(mutex_);
          ++ended_[path];
          changed_.notify_all();
        };
        sandbox::WsServerSession::Options options;
        options.ping_interval = ping_interval;
        options.max_queued_bytes = max_queued_bytes;
        sandbox::WsServerSession::serve(stream, std::move(request), connection_id, std::move(handlers), options);
      });
}

WsTestServer::~WsTestServer() { stop(); }

void WsTestServer::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  local_.server().stop();
}

std::string WsTestServer::ws_url(const std::string& path) const {
  return "wss://" + local_.origin().substr(std::string("https://").size()) + path;
}

void WsTestServer::wait_while_held(std::unique_lock<std::mutex>& lock, const bool& held) {
  changed_.wait(lock, [&] { return !held || stopping_; });
}

template <typename Predicate>
bool WsTestServer::wait(Predicate predicate) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kWait, predicate);
}

void WsTestServer::hold_upgrades(bool hold) {
  {
    std::lock_guard lock(mutex_);
    upgrades_held_ = hold;
  }
  changed_.notify_all();
}

void WsTestServer::hold_reading(bool hold) {
  {
    std::lock_guard lock(mutex_);
    reading_held_ = hold;
  }
  changed_.notify_all();
}

std::vector<std::string> WsTestServer::messages(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto found = messages_.find(path);
  return found == messages_.end() ? std::vector<std::string>{} : found->second;
}

bool WsTestServer::wait_for_upgrade_requests(std::size_t count) {
  return wait([&] { return upgrade_requests_ >= count; });
}

bool WsTestServer::wait_for_messages(const std::string& path, std::size_t count) {
  return wait([&] { return messages_[path].size() >= count; });
}

std::size_t WsTestServer::sessions_opened(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto found = sessions_.find(path);
  return found == sessions_.end() ? 0 : found->second.size();
}

std::size_t WsTestServer::sessions_ended(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto found = ended_.find(path);
  return found == ended_.end() ? 0 : found->second;
}

bool WsTestServer::wait_for_sessions_opened(const std::string& path, std::size_t count) {
  return wait([&] { return sessions_[path].size() >= count; });
}

bool WsTestServer::wait_for_sessions_ended(const std::string& path, std::size_t count) {
  return wait([&] { return ended_[path] >= count; });
}

std::shared_ptr<sandbox::WsServerSession> WsTestServer::latest(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto found = sessions_.find(path);
  return found == sessions_.end() || found->second.empty() ? nullptr : found->second.back();
}

void WsTestServer::push(const std::string& path, const std::string& text) {
  if (auto session = latest(path)) session->send(text);
}

void WsTestServer::ping(const std::string& path) {
  if (auto session = latest(path)) session->ping();
}

void WsTestServer::close(const std::string& path, std::uint16_t code, const std::string& reason) {
  if (auto session = latest(path)) session->close(code, reason);
}

std::size_t WsTestServer::pongs() const {
  std::lock_guard lock(mutex_);
  return pongs_;
}

bool WsTestServer::wait_for_pongs(std::size_t count) {
  return wait([&] { return pongs_ >= count; });
}

}  // namespace campaign_desk::testing
