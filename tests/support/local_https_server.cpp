/*
 * Runs a loopback HTTPS server under a freshly generated identity, whose CA goes to a temporary
 * file that settings() hands to clients, and wraps handlers to simulate a dropped connection.
 */
#include "tests/support/local_https_server.h"

#include <mutex>
#include <set>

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

sandbox::RequestHandler drop_once_on_reused_connection(std::string path, sandbox::RequestHandler inner) {
  struct State {
    std::mutex mutex;
    std::set<std::uint64_t> used_connections;
    bool dropped = false;
  };
  // Copies of the returned handler share this state, so the drop happens once among them all.
  auto state = std::make_shared<State>();
  return [state, path = std::move(path), inner = std::move(inner)](const sandbox::RecordedRequest& request) {
    {
      std::lock_guard lock(state->mutex);
      // insert() reports false for an ID seen before: the first request on connection 7 reaches
      // `inner`, and the second may be dropped.
      const bool reused = !state->used_connections.insert(request.connection_id).second;
      if (reused && !state->dropped && request.target.substr(0, request.target.find('?')) == path) {
        state->dropped = true;
        return sandbox::Reply::drop();
      }
    }
    return inner(request);
  };
}

}  // namespace campaign_desk::testing
