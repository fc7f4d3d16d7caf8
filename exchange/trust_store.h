#pragma once

#include <openssl/types.h>

#include <memory>
#include <string>

namespace campaign_desk {

// The certificates an exchange connection trusts: the system's CA bundle plus
// an optional extra CA (the local sandbox's). Parsing the system bundle costs
// about 1.3 MB and 25 ms, so it is parsed once per process, and each distinct
// extra CA gets one store that every TLS connection shares (REST, campaign
// queries and streams). Only what is trusted is shared: each connection still
// verifies the peer and its host name itself.
class TrustStore {
 public:
  // The shared store for this extra CA file ("" for the system's CAs only);
  // files with the same content share one store. Throws RequestError when the
  // file cannot be read or holds no certificate. Thread-safe.
  static std::shared_ptr<const TrustStore> for_extra_ca(const std::string& extra_ca_file);

  ~TrustStore();
  TrustStore(const TrustStore&) = delete;
  TrustStore& operator=(const TrustStore&) = delete;

  // Makes `context` verify peers against this store; the context holds a
  // reference of its own, so the store may go before it. Safe on any thread.
  void use_in(SSL_CTX* context) const;

  X509_STORE* native() const { return store_; }

 private:
  explicit TrustStore(X509_STORE* store) : store_(store) {}  // takes ownership


  X509_STORE* store_;  // never changed after construction; OpenSSL locks its own lookups
};

}  // namespace campaign_desk
