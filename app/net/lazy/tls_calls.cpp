// The OpenSSL functions the client's certificate store calls, passed on to the libraries
// opened at start-up (the ones curl itself uses).
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "net/lazy/transport_libraries.hpp"

using qb::net::lazy::Library;

// SSL_CTX_set1_cert_store is looked up in the ssl library, and every other function here in
// crypto. The OPENSSL_sk_* functions are listed because OpenSSL's typed STACK_OF helpers, such as
// the ones used for the X509_INFO stack from PEM_X509_INFO_read_bio, expand to calls of these
// generic ones. Each forwarder resolves its symbol once, on its first call.
QB_TRANSPORT_CALL(Library::ssl, void, SSL_CTX_set1_cert_store, (SSL_CTX * context, X509_STORE* store), (context, store))
QB_TRANSPORT_CALL(Library::crypto, X509_STORE*, X509_STORE_new, (void), ())
QB_TRANSPORT_CALL(Library::crypto, void, X509_STORE_free, (X509_STORE * store), (store))
QB_TRANSPORT_CALL(Library::crypto, int, X509_STORE_add_cert, (X509_STORE * store, X509* cert), (store, cert))
QB_TRANSPORT_CALL(Library::crypto, int, X509_STORE_add_crl, (X509_STORE * store, X509_CRL* crl), (store, crl))
QB_TRANSPORT_CALL(Library::crypto, int, X509_STORE_set_flags, (X509_STORE * store, unsigned long flags), (store, flags))
QB_TRANSPORT_CALL(Library::crypto, void, X509_INFO_free, (X509_INFO * info), (info))
QB_TRANSPORT_CALL(Library::crypto, BIO*, BIO_new_mem_buf, (const void* data, int size), (data, size))
QB_TRANSPORT_CALL(Library::crypto, int, BIO_free, (BIO * bio), (bio))
QB_TRANSPORT_CALL(Library::crypto, STACK_OF(X509_INFO)*, PEM_X509_INFO_read_bio,
                  (BIO * bio, STACK_OF(X509_INFO) * infos, pem_password_cb* password, void* data),
                  (bio, infos, password, data))
QB_TRANSPORT_CALL(Library::crypto, int, OPENSSL_sk_num, (const OPENSSL_STACK* stack), (stack))
QB_TRANSPORT_CALL(Library::crypto, void*, OPENSSL_sk_value, (const OPENSSL_STACK* stack, int index), (stack, index))
QB_TRANSPORT_CALL(Library::crypto, void, OPENSSL_sk_pop_free, (OPENSSL_STACK * stack, void (*free_one)(void*)),
                  (stack, free_one))
