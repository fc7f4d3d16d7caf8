#include "tests/support/local_https_server.h"

namespace campaign_desk::testing {

LocalHttpsServer::LocalHttpsServer(sandbox::RequestHandler handler, sandbox::HttpsServer::Options options) {
  const sandbox::TlsIdentity identity = sandbox::generate_tls_identity();
  ca_file_ = dir_.path() + "/ca.pem";
  sandbox::write_text_file(ca_file_, identity.ca_certificate_pem);
  server_ = std::make_unique<sandbox::HttpsServer>(identity, std::move(handler), std::move(options));
}

ExchangeSettings LocalHttpsServer::settings() const {
  ExchangeSettings settings;
  settings.perps_origin = origin();
  settings.offchain_origin = origin();
  settings.ca_file = ca_file_;
  return settings;
}

}  // namespace campaign_desk::testing
