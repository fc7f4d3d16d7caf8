#pragma once

#include <memory>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace campaign_desk::testing {

// A real proxy on a free loopback port with a user name and password,
// running while the object lives.
class LocalProxy {
 public:
  static std::unique_ptr<LocalProxy> http_connect(const std::string& user, const std::string& password);  // tinyproxy
  // microsocks; its connections onward leave from `outgoing_address` (a loopback address such as
  // "127.0.0.2") when one is given, so that a server sees each such proxy as a client of its own.
  static std::unique_ptr<LocalProxy> socks5(const std::string& user, const std::string& password,
                                            const std::string& outgoing_address = "");

  int port() const { return port_; }
  // The proxy URL with credentials ("http://user:password@127.0.0.1:port").
  std::string url() const;
  // The same without credentials.
  std::string url_without_credentials() const;

 private:
  LocalProxy() = default;
  std::string scheme_;
  std::string user_;
  std::string password_;
  int port_ = 0;
  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace campaign_desk::testing
