#pragma once

#include "sandbox/exchange_core.h"
#include "sandbox/faults.h"
#include "sandbox/request_log.h"
#include "sandbox/sessions.h"
#include "sandbox/sign_in.h"

namespace campaign_desk::sandbox {

// What the servers keep beside the exchange core: the wallet sign-in, the
// sessions of bearer tokens, the injected faults and the request log. Tokens,
// nonces and request timestamps are checked against the wall time, not the
// simulated one. Holds the core by reference; the core outlives it.
class ServerState {
 public:
  explicit ServerState(ExchangeCore& core);

  ExchangeCore& core() { return core_; }
  const SandboxSettings& settings() const { return core_.settings(); }
  double wall_now() const;  // for tokens, nonces and request timestamps
  SignInService& sign_in() { return sign_in_; }
  SessionRegistry& sessions() { return sessions_; }
  FaultInjector& faults() { return faults_; }
  RequestLog& request_log() { return request_log_; }
  const RequestLog& request_log() const { return request_log_; }

 private:
  ExchangeCore& core_;
  SignInService sign_in_;
  SessionRegistry sessions_;
  FaultInjector faults_;
  RequestLog request_log_;
};

}  // namespace campaign_desk::sandbox
