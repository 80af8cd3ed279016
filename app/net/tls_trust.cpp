#include "tls_trust.hpp"

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace qb::net {
namespace {

// The roots of a PEM text, with the flags curl gives the store it builds itself.
X509_STORE* build_store(const std::string& pem) {
  X509_STORE* store = X509_STORE_new();
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  STACK_OF(X509_INFO)* infos = bio ? PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr) : nullptr;
  int added = 0;
  for (int i = 0; store && infos && i < sk_X509_INFO_num(infos); ++i) {
    X509_INFO* info = sk_X509_INFO_value(infos, i);
    if (info->x509 && X509_STORE_add_cert(store, info->x509)) ++added;
    if (info->crl) X509_STORE_add_crl(store, info->crl);
  }
  if (infos) sk_X509_INFO_pop_free(infos, X509_INFO_free);
  if (bio) BIO_free(bio);
  if (store && added == 0) {
    X509_STORE_free(store);
    return nullptr;
  }
  if (store) X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  return store;
}

}  // namespace

TrustStore::~TrustStore() {
  if (store_) X509_STORE_free(store_);
}

X509_STORE* TrustStore::store() {
  std::call_once(built_, [this] { store_ = build_store(pem_); });
  return store_;
}

CURLcode TrustStore::on_ssl_ctx(CURL*, void* ssl_ctx, void* self) {
  X509_STORE* store = static_cast<TrustStore*>(self)->store();
  // Without a store the connection fails rather than trusting anything else.
  if (!store) return CURLE_SSL_CACERT_BADFILE;
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);
  return CURLE_OK;
}

std::expected<void, std::string> TrustStore::apply(CURL* easy) {
  // curl loads no roots of its own: no bundle, no directory, nothing in memory. Each
  // connection's context then gets the shared store just before its handshake.
  curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  if (curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &TrustStore::on_ssl_ctx) != CURLE_OK ||
      curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, this) != CURLE_OK)
    return std::unexpected("curl cannot hand its TLS context to the client");
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  return {};
}

}  // namespace qb::net
