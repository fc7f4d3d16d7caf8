/*
 * Reads the YAML web configuration of the metrics endpoint and turns it into TLS file paths and
 * settings and a map of user names to bcrypt hashes. read_metrics_web_config checks and loads the
 * file, parse_metrics_web_config parses its text, and a Reader walks the tree. Unknown,
 * unsupported and repeated keys are refused, so a setting is not silently ignored. Problems in the
 * content surface as MetricsWebConfigError with a line number, to which the file reader adds the
 * file's name.
 */
#include "app/metrics_web_config.h"

#include <fstream>
#include <set>
#include <sstream>
#include <string_view>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

namespace campaign_desk::app {
namespace {

// A web configuration is a few lines; anything larger is not one.
constexpr std::uintmax_t kMaxFileBytes = 1 << 20;

// Keys of the exporter toolkit's file that this endpoint does not serve.
const std::set<std::string, std::less<>> kToolkitOnlyTopKeys = {"http_server_config", "rate_limit"};
// The transparent comparator std::less<> lets read_tls look up a string_view without making a
// string of it. A key listed here is refused as unsupported instead of unknown, which changes the
// message but not the outcome.
const std::set<std::string, std::less<>> kToolkitOnlyTlsKeys = {
    "cert",          "key",          "client_ca",         "client_ca_file", "cipher_suites",
    "curve_preferences", "max_version", "prefer_server_cipher_suites", "client_allowed_sans"};

// Holds just the folder that relative paths start from; the configuration is built in locals and
// returned, so a failure leaves nothing half filled.
class Reader {
 public:
  explicit Reader(std::filesystem::path folder) : folder_(std::move(folder)) {}

  MetricsWebConfig read(const YAML::Node& root) {
    MetricsWebConfig config;
    if (root.IsNull()) return config;  // an empty file: plain HTTP, no login
    // The empty prefix makes each key its bare name here, which is what the comparisons below rely
    // on.
    for (const auto& [key, name, value] : entries(root, "")) {
      if (key == "tls_server_config") {
        config.tls = read_tls(value);
      } else if (key == "basic_auth_users") {
        config.basic_auth_users = read_users(value);
      } else if (kToolkitOnlyTopKeys.count(key)) {
        fail(name, key, "is not supported by campaign_desk's metrics endpoint");
      } else {
        fail(name, key, "is not a key of the web configuration (tls_server_config, basic_auth_users)");
      }
    }
    return config;
  }

 private:
  // The key's path ("tls_server_config.cert_file"), its node and its value.
  using Entries = std::vector<std::tuple<std::string, YAML::Node, YAML::Node>>;

  [[noreturn]] static void fail(const YAML::Node& node, const std::string& key, const std::string& reason) {
    throw MetricsWebConfigError(fmt::format("line {}: {} {}", node.Mark().line + 1, key, reason));
  }

  // The entries of a mapping in their order; a repeated key is refused (the
  // toolkit refuses it too, and which of the two counts would be a guess).
  static Entries entries(const YAML::Node& node, const std::string& where) {
    // An empty where stands for the top level, so the message speaks of the file and not of a key.
    if (!node.IsMap())
      fail(node, where.empty() ? std::string("the file") : where, "must be a mapping of keys to values");
    Entries found;
    std::set<std::string> seen;
    for (auto it = node.begin(); it != node.end(); ++it) {
      if (!it->first.IsScalar()) fail(it->first, where.empty() ? "a key" : where, "has a key that is not text");
      const std::string key = it->first.Scalar();
      const std::string path = where.empty() ? key : where + "." + key;
      // Repeats are judged by the bare key within this one mapping, while the message and the
      // result carry the full path.
      if (!seen.insert(key).second) fail(it->first, path, "is given twice");
      found.emplace_back(path, it->first, it->second);
    }
    return found;
  }

  // Takes the scalar's text without converting it, so an unquoted number passes as text. A null, a
  // list, a mapping or an empty string is refused.
  static std::string text(const YAML::Node& node, const std::string& key) {
    if (!node.IsScalar() || node.Scalar().empty()) fail(node, key, "must be a text value");
    return node.Scalar();
  }

  // With the folder /etc/desk, certs/a.pem becomes /etc/desk/certs/a.pem, whatever the working
  // directory is. Whether the file exists is not checked here.
  std::filesystem::path file_path(const YAML::Node& node, const std::string& key) const {
    const std::filesystem::path path = text(node, key);
    return path.is_absolute() ? path : folder_ / path;
  }

  // A tls_server_config key with nothing after it counts the same as no key at all: no TLS. An
  // empty mapping, by contrast, fails for lack of the two files.
  std::optional<MetricsWebConfig::Tls> read_tls(const YAML::Node& node) const {
    if (node.IsNull()) return std::nullopt;
    MetricsWebConfig::Tls tls;
    for (const auto& [key, name_node, value] : entries(node, "tls_server_config")) {
      // Cuts at the dot that entries put after the prefix: "tls_server_config.cert_file" gives
      // "cert_file". The view points into key, so it must not outlive this pass of the loop.
      const std::string_view name = std::string_view(key).substr(key.find('.') + 1);
      if (name == "cert_file") {
        tls.cert_file = file_path(value, key);
      } else if (name == "key_file") {
        tls.key_file = file_path(value, key);
      } else if (name == "min_version") {
        // TLS12 is accepted without setting anything, since leaving tls13_only alone already means
        // that.
        const std::string version = text(value, key);
        if (version == "TLS13") tls.tls13_only = true;
        else if (version == "TLS10" || version == "TLS11")
          fail(value, key, "below TLS12 is not served: the endpoint speaks TLS 1.2 and 1.3 only");
        else if (version != "TLS12")
          fail(value, key, fmt::format("must be TLS12 or TLS13, not \"{}\"", version));
      } else if (name == "client_auth_type") {
        // NoClientCert is accepted because it asks for what the endpoint does anyway; it stores
        // nothing.
        if (text(value, key) != "NoClientCert")
          fail(value, key, "other than NoClientCert is not supported: client certificates are not checked");
      } else if (kToolkitOnlyTlsKeys.count(name)) {
        fail(name_node, key, "is not supported by campaign_desk's metrics endpoint");
      } else {
        fail(name_node, key, "is not a key of tls_server_config (cert_file, key_file, min_version)");
      }
    }
    // Checked after the loop because the keys may come in any order.
    if (tls.cert_file.empty() || tls.key_file.empty())
      fail(node, "tls_server_config", "needs both cert_file and key_file");
    return tls;
  }

  static std::map<std::string, std::string> read_users(const YAML::Node& node) {
    std::map<std::string, std::string> users;
    if (node.IsNull()) return users;
    for (const auto& [key, name_node, value] : entries(node, "basic_auth_users")) {
      // Removes the prefix by its length, so a user name may itself hold dots:
      // "basic_auth_users.a.b" gives "a.b".
      const std::string name = key.substr(std::string_view("basic_auth_users.").size());
      // HTTP Basic login sends name and password joined by a colon and splits them at the first
      // one, so a name holding a colon could never match.
      if (name.empty() || name.find(':') != std::string::npos)
        fail(name_node, key, "is not a user name: it must not be empty or hold a colon");
      const std::string hash = text(value, key);
      if (!is_bcrypt_hash(hash))
        fail(value, key, "must be a bcrypt hash ($2a$, $2b$ or $2y$; e.g. from htpasswd -nBC 10 NAME)");
      // The name is new to the map each time, as entries has already refused repeats.
      users.emplace(name, hash);
    }
    return users;
  }

  const std::filesystem::path folder_;
};

}  // namespace

// Checks the form alone: a prefix of seven characters such as $2b$10$, then 53 characters of salt
// and digest from bcrypt's own base64 alphabet.
bool is_bcrypt_hash(const std::string& hash) {
  constexpr std::string_view kAlphabet = "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // The length test comes first because the fixed positions read after it need all 60 characters.
  if (hash.size() != 60 || hash.compare(0, 2, "$2") != 0 || hash[3] != '$' || hash[6] != '$') return false;
  if (hash[2] != 'a' && hash[2] != 'b' && hash[2] != 'y') return false;
  if (hash[4] < '0' || hash[4] > '9' || hash[5] < '0' || hash[5] > '9') return false;
  // The two digits are the cost: '1' and '2' give 1 * 10 + 2 = 12. The range 4 to 31 is the one
  // bcrypt defines, so 03 and 32 are refused.
  const int cost = (hash[4] - '0') * 10 + (hash[5] - '0');
  return cost >= 4 && cost <= 31 && hash.find_first_not_of(kAlphabet, 7) == std::string::npos;
}

// Relative certificate and key paths are resolved against folder. Empty text loads as a null node
// and gives the default configuration.
MetricsWebConfig parse_metrics_web_config(const std::string& text, const std::filesystem::path& folder) {
  YAML::Node root;
  try {
    root = YAML::Load(text);
  } catch (const YAML::Exception& error) {
    throw MetricsWebConfigError(fmt::format("line {}: not YAML: {}", error.mark.line + 1, error.msg));
  }
  return Reader(folder).read(root);
}

MetricsWebConfig read_metrics_web_config(const std::filesystem::path& file) {
  // Builds the exception without throwing it, so each throw stays visible at its place below.
  const auto failed = [&file](const std::string& reason) {
    return MetricsWebConfigError(fmt::format("metrics web config {}: {}", file.string(), reason));
  };
  std::error_code error;
  const auto status = std::filesystem::status(file, error);
  if (error) throw failed(error.message());
  if (!std::filesystem::is_regular_file(status)) throw failed("not a regular file");
  // The limit is 1048576 bytes, and a file of exactly that size is accepted. The test comes before
  // the read, so a huge file is not loaded into memory first.
  if (std::filesystem::file_size(file, error) > kMaxFileBytes || error) throw failed("larger than 1 MiB");
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // Also catches a file that could not be opened, as that leaves the stream failed without end of
  // file. An empty file passes: copying no characters marks text as failed, not in.
  if (!in && !in.eof()) throw failed("cannot be read");
  try {
    // The path is made absolute first because a bare name like web.yml has an empty parent path.
    return parse_metrics_web_config(text.str(), std::filesystem::absolute(file).parent_path());
  } catch (const MetricsWebConfigError& problem) {
    throw failed(problem.what());
  }
}

}  // namespace campaign_desk::app
