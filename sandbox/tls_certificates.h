#pragma once

#include <string>

namespace campaign_desk::sandbox {

// A certificate authority made at run time and a server certificate it signed
// for 127.0.0.1 and "localhost". Nothing is reused between runs.
struct TlsIdentity {
  std::string ca_certificate_pem;
  std::string server_certificate_pem;
  std::string server_private_key_pem;
};

// Makes a fresh CA (EC P-256) and a server certificate for loopback, valid
// from an hour ago for 30 days. `common_name` names the CA.
TlsIdentity generate_tls_identity(const std::string& common_name = "campaign_desk sandbox CA");

// Writes text to a file, replacing it; throws std::runtime_error on failure.
void write_text_file(const std::string& path, const std::string& content);

}  // namespace campaign_desk::sandbox
