#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace devserver::pki {

struct PkeyFree {
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
};
struct X509Free {
    void operator()(X509 *p) const { X509_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;

// A certificate and its key, with the PEM files they live in.
struct Identity {
    Pkey key;
    Cert cert;
    std::string certPath;
    std::string keyPath;
    std::string certPem;
};

// Loads <dir>/<name>.crt/.key when both are readable, belong together, are
// valid for at least another week and (for a leaf) are signed by `issuer`
// and name every host in `hosts`; otherwise creates and writes new ones.
// `issuer` null makes a self-signed CA.
Identity loadOrCreate(const std::string &dir, const std::string &name, const std::string &commonName,
                      const Identity *issuer, const std::vector<std::string> &hosts, bool *created = nullptr);

// The update-signing key pair: <dir>/update-signing.key.pem (private, 0600)
// and <dir>/update-signing.pub.pem (SubjectPublicKeyInfo).
Pkey loadOrCreateSigningKey(const std::string &dir);

// RSA PKCS#1 v1.5 signature over SHA-256 of `data`.
std::string signSha256(EVP_PKEY *key, const std::string &data);
bool verifySha256(EVP_PKEY *key, const std::string &data, const std::string &signature);

// A fresh X25519 key pair as base64 of the raw 32-byte keys (WireGuard form).
struct KeyPair {
    std::string privateKey;
    std::string publicKey;
};
KeyPair x25519();

std::string toPem(X509 *cert);

} // namespace devserver::pki
