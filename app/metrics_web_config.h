#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace campaign_desk::app {

// A web configuration file that cannot be used: its path, where in it, and why.
class MetricsWebConfigError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// What the metrics endpoint's web configuration asks for, in the form of
// Prometheus's own exporters (the exporter toolkit's YAML file):
//
//   tls_server_config:
//     cert_file: server.crt     # relative paths start at the file's folder
//     key_file: server.key
//     min_version: TLS13        # optional: TLS12 (the default) or TLS13
//   basic_auth_users:
//     prometheus: $2y$10$...    # bcrypt hashes ($2a$, $2b$, $2y$)
//
// Keys the toolkit knows but this endpoint does not serve (client
// certificates, cipher choices, http_server_config, ...) and keys nobody
// knows are refused, so that no setting is silently dropped.
struct MetricsWebConfig {
  struct Tls {
    std::filesystem::path cert_file;
    std::filesystem::path key_file;
    bool tls13_only = false;

    bool operator==(const Tls&) const = default;
  };

  std::optional<Tls> tls;                              // nothing: plain HTTP
  std::map<std::string, std::string> basic_auth_users;  // name -> bcrypt hash; empty: no login

  bool operator==(const MetricsWebConfig&) const = default;
};

// Reads and checks the file; throws MetricsWebConfigError naming the file,
// the key (and line) and the reason.
MetricsWebConfig read_metrics_web_config(const std::filesystem::path& file);

// The same for text already read; relative paths start at `folder`.
MetricsWebConfig parse_metrics_web_config(const std::string& text, const std::filesystem::path& folder);

// Whether `hash` has the form of a bcrypt hash: $2a$, $2b$ or $2y$, a
// two-digit cost from 04 to 31, then 53 characters of bcrypt's base64.
bool is_bcrypt_hash(const std::string& hash);

}  // namespace campaign_desk::app
