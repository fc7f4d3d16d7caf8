// The metrics endpoint's web configuration: the exporter toolkit's file
// read as the toolkit reads it (and checked by promtool as Prometheus's own
// exporters would read it), everything it does not serve refused by name;
// bcrypt checked against known hashes; and the Authorization header check.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/metrics_access.h"
#include "app/metrics_web_config.h"
#include "exchange/crypto/base64.h"
#include "sandbox/tls_certificates.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace campaign_desk::app {
namespace {

// OpenBSD's bcrypt test vector (as John the Ripper carries it): "U*U" at cost 5.
constexpr const char* kKnownHash = "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW";

// Swaps only the four-character scheme mark and leaves cost, salt and digest alone: "$2a$05$CC..."
// with "$2y$" becomes "$2y$05$CC...". The hash must therefore start with a four-character mark.
std::string with_prefix(const std::string& hash, const char* prefix) { return prefix + hash.substr(4); }

// One path is relative and one absolute, so the expectations show that only the relative one is
// joined to the folder passed as the second argument. Neither file has to exist, because parsing
// does not open them; metrics_access does that later.
TEST(MetricsWebConfig, ReadsTheToolkitsKeys) {
  const std::string hash = kKnownHash;
  const MetricsWebConfig config = parse_metrics_web_config(
      "# the exporter toolkit's form\n"
      "tls_server_config:\n"
      "  cert_file: tls/server.crt\n"
      "  key_file: /etc/campaign_desk/server.key\n"
      "  min_version: TLS13\n"
      "  client_auth_type: NoClientCert\n"
      "basic_auth_users:\n"
      "  prometheus: " + hash + "\n"
      "  'grafana agent': " + with_prefix(hash, "$2y$") + "\n",
      "/srv/desk");
  ASSERT_TRUE(config.tls.has_value());
  EXPECT_EQ(config.tls->cert_file, "/srv/desk/tls/server.crt") << "relative to the file's folder";
  EXPECT_EQ(config.tls->key_file, "/etc/campaign_desk/server.key");
  EXPECT_TRUE(config.tls->tls13_only);
  // The quoted name loses its quotes and keeps its space, and each hash is stored as written, with
  // its own prefix.
  EXPECT_EQ(config.basic_auth_users,
            (std::map<std::string, std::string>{{"prometheus", hash}, {"grafana agent", with_prefix(hash, "$2y$")}}));

  // Section keys without a value, as in the next check, count the same as keys that are absent, so
  // tls stays unset and the user map empty.
  EXPECT_EQ(parse_metrics_web_config("", "/"), MetricsWebConfig{}) << "an empty file asks for nothing";
  EXPECT_EQ(parse_metrics_web_config("tls_server_config:\nbasic_auth_users:\n", "/"), MetricsWebConfig{});
  // The two sections are independent: a login without TLS is accepted, and tls has no value then.
  const auto plain_with_login = parse_metrics_web_config("basic_auth_users:\n  a: " + hash + "\n", "/");
  EXPECT_FALSE(plain_with_login.tls.has_value());
  EXPECT_EQ(plain_with_login.basic_auth_users.size(), 1u);
}

TEST(MetricsWebConfig, RefusesWhatItDoesNotServeByName) {
  const std::string hash = kKnownHash;
  const std::string tls = "tls_server_config:\n  cert_file: a.crt\n  key_file: a.key\n";
  const struct {
    std::string text;
    // Compared as a substring, so a case can pin the line number where it matters and leave out
    // the rest of the message.
    std::string said;  // a part of the error
  } cases[] = {
      {"basic_auth_user:\n  a: " + hash + "\n", "line 1: basic_auth_user is not a key of the web configuration"},
      {tls + "  ca_file: x\n", "line 4: tls_server_config.ca_file is not a key of tls_server_config"},
      {tls + "  cipher_suites: [TLS_AES_128_GCM_SHA256]\n",
       "tls_server_config.cipher_suites is not supported by campaign_desk's metrics endpoint"},
      {tls + "  client_auth_type: RequireAndVerifyClientCert\n", "client certificates are not checked"},
      {"http_server_config:\n  http2: false\n", "http_server_config is not supported"},
      {tls + "  min_version: TLS10\n", "below TLS12 is not served"},
      {tls + "  min_version: tls13\n", "must be TLS12 or TLS13, not \"tls13\""},
      {"tls_server_config:\n  cert_file: a.crt\n", "tls_server_config needs both cert_file and key_file"},
      {"tls_server_config:\n  cert_file: [a, b]\n  key_file: k\n", "tls_server_config.cert_file must be a text value"},
      {"basic_auth_users:\n  a: $6$salt$hash\n", "basic_auth_users.a must be a bcrypt hash"},
      {"basic_auth_users:\n  a: " + hash.substr(0, 59) + "\n", "must be a bcrypt hash"},
      {"basic_auth_users:\n  a: " + with_prefix(hash, "$2x$") + "\n", "must be a bcrypt hash"},
      {"basic_auth_users:\n  'a:b': " + hash + "\n", "is not a user name"},
      {"basic_auth_users:\n  a: " + hash + "\n  a: " + hash + "\n", "line 3: basic_auth_users.a is given twice"},
      {"- tls_server_config\n", "the file must be a mapping"},
      {"basic_auth_users: [a]\n", "basic_auth_users must be a mapping"},
      {"basic_auth_users:\n  a: [unclosed\n", "not YAML"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      parse_metrics_web_config(c.text, "/");
      // Reached only when parsing returned normally. An exception of another type passes the catch
      // below and fails the test as well.
      ADD_FAILURE() << "accepted";
    } catch (const MetricsWebConfigError& error) {
      EXPECT_NE(std::string(error.what()).find(c.said), std::string::npos) << error.what();
      // Cutting seven characters drops "$2a$05$" and leaves salt and digest, so a message that
      // repeated the "$2x$" variant would be found too.
      EXPECT_EQ(std::string(error.what()).find(hash.substr(7)), std::string::npos) << "no hash repeated";
    }
  }
}

// Follows one file through its whole use: written with a real key pair, read, turned into a
// MetricsAccess, and offered to promtool. Copies of the accepted config are then spoiled one field
// at a time, so that each refusal has a single cause.
TEST(MetricsWebConfig, TheFileIsNamedInItsErrorsAndPromtoolTakesWhatIsAccepted) {
  const testing::TempDir dir;
  const auto identity = sandbox::generate_tls_identity();
  sandbox::write_text_file(dir.path() + "/server.crt", identity.server_certificate_pem);
  sandbox::write_text_file(dir.path() + "/server.key", identity.server_private_key_pem);
  const std::string file = dir.path() + "/web.yml";
  sandbox::write_text_file(file, std::string("tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
                                             "basic_auth_users:\n  prometheus: ") + kKnownHash + "\n");
  // No folder is passed here: the base for relative paths comes from the file's own location, so
  // "server.crt" is found beside web.yml.
  const MetricsWebConfig config = read_metrics_web_config(file);
  ASSERT_TRUE(config.tls.has_value());
  EXPECT_EQ(config.tls->cert_file, std::filesystem::path(dir.path()) / "server.crt");
  const MetricsAccess access = metrics_access(config);
  EXPECT_TRUE(access.tls && access.users);

  // promtool is optional on the machine. Without it this comparison is skipped and the test still
  // runs its other checks.
  if (testing::program_available("promtool")) {
    testing::ChildOptions options;
    // The child's output goes to files so that the failure message below can quote what promtool
    // said.
    options.stdout_file = dir.path() + "/out";
    options.stderr_file = dir.path() + "/err";
    EXPECT_EQ(testing::run_to_exit({"promtool", "check", "web-config", file}, options, std::chrono::seconds(20)), 0)
        << testing::read_text_file(options.stdout_file) << testing::read_text_file(options.stderr_file);
  }

  // The second path is the folder itself, which exists but cannot be read as a file. Both must end
  // in the same error type and name the path.
  for (const std::string& missing : {dir.path() + "/none.yml", dir.path()}) {
    try {
      read_metrics_web_config(missing);
      ADD_FAILURE() << missing;
    } catch (const MetricsWebConfigError& error) {
      // rfind with start position 0 can only match at the very beginning, so this is a starts-with
      // check on the message.
      EXPECT_EQ(std::string(error.what()).rfind("metrics web config " + missing + ": ", 0), 0u) << error.what();
    }
  }
  // A key that is not the certificate's, and a certificate file that is none.
  const auto other = sandbox::generate_tls_identity();
  // This key is well formed but belongs to the second identity, so only the comparison of key and
  // certificate can refuse it.
  sandbox::write_text_file(dir.path() + "/other.key", other.server_private_key_pem);
  MetricsWebConfig mismatched = config;
  mismatched.tls->key_file = dir.path() + "/other.key";
  EXPECT_THROW(metrics_access(mismatched), MetricsWebConfigError);
  MetricsWebConfig not_a_certificate = config;
  // The YAML file exists and is readable, so the refusal has to come from its content and not from
  // a failed open.
  not_a_certificate.tls->cert_file = file;
  try {
    metrics_access(not_a_certificate);
    ADD_FAILURE() << "a YAML file taken for a certificate";
  } catch (const MetricsWebConfigError& error) {
    EXPECT_NE(std::string(error.what()).find("tls_server_config.cert_file " + file), std::string::npos)
        << error.what();
  }
}

// The three prefixes share one salt and digest here, so the same password must match under each of
// them.
TEST(Bcrypt, MatchesKnownHashesOfEveryPrefixAndNothingElse) {
  for (const char* prefix : {"$2a$", "$2b$", "$2y$"}) {
    SCOPED_TRACE(prefix);
    const std::string hash = with_prefix(kKnownHash, prefix);
    EXPECT_TRUE(bcrypt_matches("U*U", hash));
    EXPECT_FALSE(bcrypt_matches("U*V", hash));
    EXPECT_FALSE(bcrypt_matches("", hash));
    // The explicit length 5 keeps the NUL and the x in the password. Built from a plain C string
    // it would end at the NUL, become "U*U" and match.
    EXPECT_FALSE(bcrypt_matches(std::string_view("U*U\0x", 5), hash)) << "no NUL cuts a password short";
  }
  std::string altered = kKnownHash;
  // The last character goes from W to X. In bcrypt's alphabet these are 24 and 25 and differ only
  // in the two low bits that a 31-character digest leaves unused, so comparing decoded bytes alone
  // would call them equal.
  altered.back() = 'X';
  EXPECT_FALSE(bcrypt_matches("U*U", altered));
  // A hash of another scheme is answered with false, not with an exception.
  EXPECT_FALSE(bcrypt_matches("U*U", "$6$saltsalt$notbcrypt"));

  // Cost 4 is the lowest bcrypt allows, 2^4 = 16 rounds of key setup, so hashing stays quick in a
  // test.
  const std::string fresh = bcrypt_hash("s3cret", 4);
  EXPECT_TRUE(is_bcrypt_hash(fresh)) << fresh;
  EXPECT_TRUE(bcrypt_matches("s3cret", fresh));
  // Because of the salt, two hashes of one password cannot be compared with each other; checking a
  // password has to go through bcrypt_matches.
  EXPECT_NE(bcrypt_hash("s3cret", 4), fresh) << "each hash has its own salt";
}

// The order of calls matters: admitted_before is asked once before any admission and again after
// the loop, on the same object, to show that only a successful admits is remembered.
TEST(BasicAuthUsers, AdmitsAUserWithItsPasswordOnly) {
  // Two users with different passwords, so that a correct password under the wrong name can be
  // tried.
  const BasicAuthUsers users({{"prometheus", bcrypt_hash("s3cret", 4)}, {"other", kKnownHash}});
  const auto basic = [](const std::string& pair) { return "Basic " + crypto::base64_encode(pair); };
  EXPECT_FALSE(users.admitted_before(basic("prometheus:s3cret")));
  // The password is compared whole, so "s3cret " with a trailing space is refused, as is a header
  // whose base64 cannot be decoded.
  const struct {
    std::string authorization;
    bool admitted;
  } cases[] = {
      {basic("prometheus:s3cret"), true},
      {"basic " + crypto::base64_encode("prometheus:s3cret"), true},  // the scheme's name in any case
      {basic("other:U*U"), true},
      {basic("prometheus:U*U"), false},  // another user's password
      {basic("prometheus:s3cret "), false},
      {basic("nobody:s3cret"), false},
      {basic("prometheus"), false},  // no colon
      {"Bearer " + crypto::base64_encode("prometheus:s3cret"), false},
      {"Basic not*base64", false},
      {"Basic ", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.authorization);
    EXPECT_EQ(users.admits(c.authorization), c.admitted);
  }
  // The success came early in the loop, and the refusals after it did not erase it.
  EXPECT_TRUE(users.admitted_before(basic("prometheus:s3cret"))) << "the next scrape skips bcrypt";
  // This pair was tried in the loop and refused, so it must not have been remembered.
  EXPECT_FALSE(users.admitted_before(basic("prometheus:U*U")));
}

TEST(BearerToken, AdmitsItsTokenOnly) {
  const BearerToken token("f3b1c0ffee-metrics-token");
  // The scheme's name may be in any case but the token may not. Tokens one character shorter and
  // one longer show that neither a prefix nor an extension is enough.
  const struct {
    std::string authorization;
    bool admitted;
  } cases[] = {
      {"Bearer f3b1c0ffee-metrics-token", true},
      {"bearer f3b1c0ffee-metrics-token", true},
      {"Bearer f3b1c0ffee-metrics-toke", false},
      {"Bearer f3b1c0ffee-metrics-token2", false},
      {"Bearer F3B1C0FFEE-METRICS-TOKEN", false},
      {"Basic f3b1c0ffee-metrics-token", false},
      {"f3b1c0ffee-metrics-token", false},
      {"Bearer ", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.authorization);
    EXPECT_EQ(token.admits(c.authorization), c.admitted);
  }
}

TEST(BearerToken, TheFileMustBeItsOwnersAndHoldAToken) {
  const testing::TempDir dir;
  // Writes first and narrows the permissions afterwards, since a file its owner may only read
  // could not be opened for writing. The permissions call replaces the old mode entirely.
  const auto write = [&](const std::string& name, const std::string& text, std::filesystem::perms perms) {
    const std::string path = dir.path() + "/" + name;
    sandbox::write_text_file(path, text);
    std::filesystem::permissions(path, perms);
    return path;
  };
  using std::filesystem::perms;
  const auto token = read_bearer_token_file(write("good", "f3b1c0ffee-metrics-token\n", perms::owner_read));
  EXPECT_TRUE(token->admits("Bearer f3b1c0ffee-metrics-token")) << "the line's end is not the token's";
  // The files are made while this array is built, before the loop. Each breaks one rule: "shared"
  // and "open" hold a good token under a wide mode, and "f3b1c0ffee metrics token" has 24
  // characters, so it passes the minimum of 16 and fails on its spaces.
  const struct {
    std::string path;
    std::string said;
  } cases[] = {
      {write("shared", "f3b1c0ffee-metrics-token\n", perms::owner_read | perms::group_read),
       "others than its owner may read it"},
      {write("open", "f3b1c0ffee-metrics-token\n", perms::owner_read | perms::others_read),
       "others than its owner may read it"},
      {write("short", "short\n", perms::owner_read), "at least 16 characters"},
      {write("spaced", "f3b1c0ffee metrics token\n", perms::owner_read), "without spaces"},
      {write("empty", "", perms::owner_read), "at least 16 characters"},
      {dir.path() + "/none", "No such file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      read_bearer_token_file(c.path);
      ADD_FAILURE() << "accepted";
    } catch (const MetricsWebConfigError& error) {
      const std::string said = error.what();
      EXPECT_EQ(said.rfind("metrics bearer token file " + c.path + ": ", 0), 0u) << said;
      EXPECT_NE(said.find(c.said), std::string::npos) << said;
      // This is how the tokens in the shared, open and spaced files begin, so even a shortened
      // quote of one would be noticed.
      EXPECT_EQ(said.find("f3b1c0ffee"), std::string::npos) << "no token repeated";
    }
  }
}

}  // namespace
}  // namespace campaign_desk::app
