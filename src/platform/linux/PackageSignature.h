#pragma once

// The check of an update package's detached signature, without Qt: the
// client (LinuxCodeTrust) and the privileged install step
// (corvanet-update-install) use the same code.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// OpenSSL's EVP_PKEY, kept out of this header.
struct evp_pkey_st;

namespace corvanet::pkgsig {

// Far above any real signature; keeps a wrong file from being read whole.
inline constexpr std::int64_t kMaxSignatureBytes = 16 * 1024;

struct KeyFree {
    void operator()(::evp_pkey_st *key) const;
};
using PublicKey = std::unique_ptr<::evp_pkey_st, KeyFree>;

// The publisher key from its PEM text (SubjectPublicKeyInfo); null when the
// text is not one public key.
PublicKey parsePublicKey(std::string_view pem);

// Whether `signature` (the raw bytes of "<package>.sig") is `key`'s over
// everything `fd` holds from its current offset to its end: RSA (PKCS#1 v1.5)
// or EC with SHA-256, or Ed25519/Ed448 over the bytes themselves. False when
// reading fails.
bool verifyFile(::evp_pkey_st *key, int fd, std::string_view signature);

} // namespace corvanet::pkgsig
