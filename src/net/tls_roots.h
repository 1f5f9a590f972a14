#pragma once
// Which authorities a TLS connection without a CA file of its own trusts:
// the system's, as the HTTPS side does. On Windows they are read from the
// system's root store into OpenSSL's certificate store; on POSIX OpenSSL's
// default paths are the system's bundle.

#include <functional>
#include <string>
#include <vector>

#include <openssl/types.h>

namespace brisquel::net {

// Adds each DER-encoded certificate to `store`; answers how many it took
// (one it holds already counts). Bytes that are no certificate are skipped.
int add_der_certs(X509_STORE* store, const std::vector<std::string>& der);

// Makes `ctx` trust the system's roots: those the root source gives (by
// default platform::system_root_certs(), read once per process) and, on
// POSIX, OpenSSL's default paths. False when no authority at all could be
// set up.
bool trust_system_roots(SSL_CTX* ctx);

// Replaces the root source (tests stand a store of their own in for the
// system's); an empty function restores the system's.
void set_root_source(std::function<std::vector<std::string>()> source);

}  // namespace brisquel::net
