#pragma once

#include <memory>
#include <string>

#include "exchange/exchange_settings.h"
#include "sandbox/https_server.h"
#include "tests/support/temp_dir.h"

namespace campaign_desk::testing {

// A scripted loopback HTTPS server with a CA made for this test, and client
// settings that trust that CA and point both origins at the server.
class LocalHttpsServer {
 public:
  explicit LocalHttpsServer(sandbox::RequestHandler handler, sandbox::HttpsServer::Options options = {});

  sandbox::HttpsServer& server() { return *server_; }
  const std::string& ca_file() const { return ca_file_; }
  std::string origin() const { return server_->origin(); }
  ExchangeSettings settings() const;  // both origins here, CA trusted

 private:
  TempDir dir_;
  std::string ca_file_;
  std::unique_ptr<sandbox::HttpsServer> server_;
};

// A handler that, once, drops the connection without an answer under a request
// for `path` (query aside) that arrived on a connection which had already
// carried a request: a kept-alive connection that dies after the request (body
// and all) reached the server. The request is recorded like any other; every
// other request goes to `inner`.
sandbox::RequestHandler drop_once_on_reused_connection(std::string path, sandbox::RequestHandler inner);

}  // namespace campaign_desk::testing
