// The shared trust store: whom it trusts, and when stores are shared.
#include "exchange/trust_store.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>

#include <atomic>
#include <thread>

#include "common/file_text.h"
#include "exchange/request_errors.h"
#include "sandbox/tls_certificates.h"
#include "tests/support/temp_dir.h"

namespace campaign_desk {
namespace {

using CertificatePtr = std::unique_ptr<X509, decltype(&X509_free)>;

// Reads the first certificate in the text and hands its ownership to the returned pointer, which
// is null when there is none. The BIO reads straight from the string's memory without copying it,
// so it is freed before returning.
CertificatePtr certificate_from(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return CertificatePtr(certificate, X509_free);
}

// Whether the store vouches for the certificate: a chain to a trusted CA.
bool trusts(const TrustStore& store, const std::string& certificate_pem) {
  // A text without a readable certificate counts as not trusted.
  const CertificatePtr certificate = certificate_from(certificate_pem);
  if (!certificate) return false;
  X509_STORE_CTX* context = X509_STORE_CTX_new();
  // No intermediate certificates are passed in, so the issuer has to be found in the store itself.
  X509_STORE_CTX_init(context, store.native(), certificate.get(), nullptr);
  // OpenSSL returns 1 for success, 0 for a failed check and possibly a negative value for an
  // error, so a plain truth test would take errors for trust.
  const bool verified = X509_verify_cert(context) == 1;
  X509_STORE_CTX_free(context);
  return verified;
}

// A few CAs of the system's bundle (first, middle and last of those valid
// today), as PEM texts.
std::vector<std::string> some_system_cas() {
  // Prefers the bundle path built into libcurl, which may be null, and falls back to OpenSSL's
  // default. An unreadable file gives an empty text and so an empty list.
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  const std::string text =
      read_file_text(info && info->cainfo ? info->cainfo : X509_get_default_cert_file()).value_or("");
  std::vector<std::string> all;
  const std::string end_marker = "-----END CERTIFICATE-----";
  // Cuts the bundle into its PEM blocks, skipping any text between them. A block without an end
  // marker ends the scan.
  for (std::size_t begin = text.find("-----BEGIN CERTIFICATE-----"); begin != std::string::npos;
       begin = text.find("-----BEGIN CERTIFICATE-----", begin + 1)) {
    const auto end = text.find(end_marker, begin);
    if (end == std::string::npos) break;
    std::string pem = text.substr(begin, end + end_marker.size() - begin) + "\n";
    const CertificatePtr certificate = certificate_from(pem);
    // X509_cmp_current_time is negative for a past time, positive for a later one and 0 on error,
    // so the strict comparisons also leave out a certificate whose dates cannot be read.
    const bool current = certificate && X509_cmp_current_time(X509_get0_notBefore(certificate.get())) < 0 &&
                         X509_cmp_current_time(X509_get0_notAfter(certificate.get())) > 0;
    if (current) all.push_back(std::move(pem));
  }
  // front() and back() need at least one element. With five CAs the result is those at 0, 2 and 4;
  // with a single one it is the same CA three times.
  if (all.empty()) return all;
  return {all.front(), all[all.size() / 2], all.back()};
}

class TrustStoreTest : public ::testing::Test {
 protected:
  // Writes only the CA certificate, not the server's, and returns the path. Using a name again
  // overwrites the file, which the rewrite test relies on.
  std::string write_ca(const std::string& name, const sandbox::TlsIdentity& identity) {
    const std::string path = dir_.path() + "/" + name;
    sandbox::write_text_file(path, identity.ca_certificate_pem);
    return path;
  }

  testing::TempDir dir_;
  // Two identities generated separately, so that the CA of one does not vouch for the server
  // certificate of the other.
  const sandbox::TlsIdentity sandbox_ = sandbox::generate_tls_identity();
  const sandbox::TlsIdentity other_ = sandbox::generate_tls_identity();
};

// An empty path asks for the system's CAs alone; a CA file adds to them and does not replace them.
// The sandbox's server certificate is therefore trusted by one store and refused by the other.
TEST_F(TrustStoreTest, TrustsTheSystemsCasAndTheExtraCaOnly) {
  const auto system_only = TrustStore::for_extra_ca("");
  const auto with_sandbox = TrustStore::for_extra_ca(write_ca("sandbox.pem", sandbox_));
  const std::vector<std::string> system_cas = some_system_cas();
  if (system_cas.empty()) GTEST_SKIP() << "no system CA bundle here";
  for (const auto& ca : system_cas) {
    EXPECT_TRUE(trusts(*system_only, ca));
    EXPECT_TRUE(trusts(*with_sandbox, ca));
  }
  EXPECT_TRUE(trusts(*with_sandbox, sandbox_.server_certificate_pem));
  EXPECT_FALSE(trusts(*with_sandbox, other_.server_certificate_pem));
  EXPECT_FALSE(trusts(*system_only, sandbox_.server_certificate_pem));
}

TEST_F(TrustStoreTest, FilesWithTheSameContentShareOneStore) {
  const auto first = TrustStore::for_extra_ca(write_ca("a.pem", sandbox_));
  EXPECT_EQ(TrustStore::for_extra_ca(write_ca("copy.pem", sandbox_)), first);
  EXPECT_NE(TrustStore::for_extra_ca(write_ca("other.pem", other_)), first);
  EXPECT_NE(TrustStore::for_extra_ca(""), first);
  EXPECT_EQ(TrustStore::for_extra_ca(""), TrustStore::for_extra_ca(""));
}

// The path stays the same while the content changes, so a store remembered by path alone would
// return the old trust here.
TEST_F(TrustStoreTest, AFileRewrittenWithAnotherCaGetsTheNewTrust) {
  const std::string path = write_ca("ca.pem", sandbox_);
  const auto before = TrustStore::for_extra_ca(path);
  write_ca("ca.pem", other_);
  const auto after = TrustStore::for_extra_ca(path);
  EXPECT_TRUE(trusts(*after, other_.server_certificate_pem));
  EXPECT_FALSE(trusts(*after, sandbox_.server_certificate_pem));
  EXPECT_TRUE(trusts(*before, sandbox_.server_certificate_pem));  // whoever holds it keeps what it trusted
}

// A path that was given must yield a certificate. A missing file, an empty one and one without a
// certificate all throw, unlike the empty path, which is a valid request for the system's CAs.
TEST_F(TrustStoreTest, AnUnreadableOrEmptyCaFileIsARequestError) {
  sandbox::write_text_file(dir_.path() + "/empty.pem", "");
  sandbox::write_text_file(dir_.path() + "/junk.pem", "not a certificate\n");
  for (const char* name : {"/missing.pem", "/empty.pem", "/junk.pem"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(TrustStore::for_extra_ca(dir_.path() + name), RequestError);
  }
}

// Connections on several threads verify their peers against one store at
// once; under ThreadSanitizer this shows that they only read what they share.
TEST_F(TrustStoreTest, ConcurrentVerificationsShareTheStore) {
  const auto store = TrustStore::for_extra_ca(write_ca("ca.pem", sandbox_));
  std::atomic<int> trusted{0};
  std::vector<std::thread> threads;
  // Four threads with ten checks each, every success adding 1, make the expected 40. Each check
  // creates its own verification context, so the store is what the threads share, and the counter
  // is atomic because they all add to it.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) trusted += trusts(*store, sandbox_.server_certificate_pem);
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(trusted, 40);
}

TEST_F(TrustStoreTest, ThreadsAskingAtOnceGetOneStore) {
  const std::string path = write_ca("shared.pem", sandbox_);
  // Sized before the threads start, so each thread writes its own slot and the vector never
  // reallocates under them. The slots are read only after all threads have been joined.
  std::vector<std::shared_ptr<const TrustStore>> stores(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < stores.size(); ++i)
    threads.emplace_back([&, i] { stores[i] = TrustStore::for_extra_ca(path); });
  for (auto& thread : threads) thread.join();
  for (const auto& store : stores) EXPECT_EQ(store, stores.front());
}

}  // namespace
}  // namespace campaign_desk
