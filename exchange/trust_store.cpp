#include "exchange/trust_store.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "common/file_text.h"
#include "exchange/request_errors.h"

namespace campaign_desk {
namespace {

struct CertificateFree {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using Certificates = std::vector<std::unique_ptr<X509, CertificateFree>>;

// Every certificate of a PEM text (plain or trusted-certificate blocks), in
// order; none when the text does not read as PEM.
Certificates read_certificates(const std::string& pem) {
  Certificates certificates;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return certificates;
  STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
  for (int i = 0; infos && i < sk_X509_INFO_num(infos); ++i) {
    X509_INFO* info = sk_X509_INFO_value(infos, i);
    if (!info->x509 || X509_up_ref(info->x509) != 1) continue;
    // OpenSSL fills a certificate's extension cache on first use, behind a
    // lock-free check; filled here, while no other thread can see the
    // certificate, the connections that share it only ever read it.
    X509_check_purpose(info->x509, -1, 0);
    certificates.emplace_back(info->x509);
  }
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
  BIO_free(bio);
  ERR_clear_error();
  return certificates;
}

// The system's CAs: the bundle libcurl would use (else OpenSSL's default),
// parsed once for the process. The hashed certificate folder is not
// consulted: OpenSSL adds what it finds there to the store during a
// verification, and the store is shared; the bundle holds the same CAs.
const Certificates& system_certificates() {
  static const Certificates bundle = [] {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    const std::string bundle_file = info && info->cainfo ? info->cainfo : X509_get_default_cert_file();
    return read_certificates(read_file_text(bundle_file).value_or(""));
  }();
  return bundle;
}

// A new store of the system's CAs and the extra ones; the caller owns it.
// It holds certificates only, so verifications read it and never change it.
X509_STORE* build_store(const Certificates& extra) {
  X509_STORE* store = X509_STORE_new();
  if (!store) throw RequestError("cannot create a certificate store");
  // Adding takes a reference: the parsed certificates themselves are shared.
  for (const auto& certificate : system_certificates()) X509_STORE_add_cert(store, certificate.get());
  for (const auto& certificate : extra) X509_STORE_add_cert(store, certificate.get());
  ERR_clear_error();  // a certificate both in the bundle and in the extra file is no failure
  sk_X509_OBJECT_sort(X509_STORE_get0_objects(store));  // else the first lookup sorts it
  return store;
}

}  // namespace

std::shared_ptr<const TrustStore> TrustStore::for_extra_ca(const std::string& extra_ca_file) {
  std::string extra_pem;
  if (!extra_ca_file.empty()) {
    std::optional<std::string> content = read_file_text(extra_ca_file);
    if (!content || content->empty()) throw RequestError("cannot read the CA file " + extra_ca_file);
    extra_pem = std::move(*content);
  }

  // Keyed by content, not by path: a file rewritten with another CA (a new
  // sandbox at the same path) must not keep the old trust.
  static std::mutex mutex;
  static std::map<std::string, std::weak_ptr<const TrustStore>> stores;
  std::lock_guard lock(mutex);
  if (auto found = stores.find(extra_pem); found != stores.end())
    if (auto store = found->second.lock()) return store;

  const Certificates extra = read_certificates(extra_pem);
  if (!extra_pem.empty() && extra.empty()) throw RequestError("no certificate in the CA file " + extra_ca_file);
  std::shared_ptr<const TrustStore> store(new TrustStore(build_store(extra)));
  std::erase_if(stores, [](const auto& entry) { return entry.second.expired(); });
  stores[extra_pem] = store;
  return store;
}

TrustStore::~TrustStore() { X509_STORE_free(store_); }

void TrustStore::use_in(SSL_CTX* context) const { SSL_CTX_set1_cert_store(context, store_); }

}  // namespace campaign_desk
