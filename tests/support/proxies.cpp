#include "tests/support/proxies.h"

#include <fstream>
#include <stdexcept>

#include "tests/support/test_environment.h"

namespace campaign_desk::testing {
namespace {

void await_listening(int port, const char* program) {
  if (!wait_for_port(port, std::chrono::seconds(10)))
    throw std::runtime_error(std::string(program) + " did not start listening");
}

}  // namespace

std::unique_ptr<LocalProxy> LocalProxy::http_connect(const std::string& user, const std::string& password) {
  std::unique_ptr<LocalProxy> proxy(new LocalProxy());
  proxy->scheme_ = "http";
  proxy->user_ = user;
  proxy->password_ = password;
  proxy->port_ = pick_free_port();
  proxy->dir_ = std::make_unique<TempDir>();
  const std::string config = proxy->dir_->path() + "/tinyproxy.conf";
  std::ofstream out(config);
  out << "Port " << proxy->port_ << "\n"
      << "Listen 127.0.0.1\n"
      << "Timeout 60\n"
      << "MaxClients 200\n"
      << "Allow 127.0.0.1\n"
      << "BasicAuth " << user << " " << password << "\n"
      << "LogLevel Critical\n";
  out.close();
  proxy->process_ = std::make_unique<ChildProcess>(std::vector<std::string>{"tinyproxy", "-d", "-c", config});
  await_listening(proxy->port_, "tinyproxy");
  return proxy;
}

std::unique_ptr<LocalProxy> LocalProxy::socks5(const std::string& user, const std::string& password,
                                               const std::string& outgoing_address) {
  std::unique_ptr<LocalProxy> proxy(new LocalProxy());
  proxy->scheme_ = "socks5";
  proxy->user_ = user;
  proxy->password_ = password;
  proxy->port_ = pick_free_port();
  std::vector<std::string> command = {"microsocks", "-i", "127.0.0.1", "-p", std::to_string(proxy->port_),
                                      "-u", user, "-P", password};
  if (!outgoing_address.empty()) command.insert(command.end(), {"-b", outgoing_address});
  proxy->process_ = std::make_unique<ChildProcess>(command);
  await_listening(proxy->port_, "microsocks");
  return proxy;
}

std::string LocalProxy::url() const {
  return scheme_ + "://" + user_ + ":" + password_ + "@127.0.0.1:" + std::to_string(port_);
}

std::string LocalProxy::url_without_credentials() const {
  return scheme_ + "://127.0.0.1:" + std::to_string(port_);
}

}  // namespace campaign_desk::testing
