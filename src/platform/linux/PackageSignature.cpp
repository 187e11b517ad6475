/*
 * Checks a detached signature over an open file with OpenSSL. The caller parses the PEM key once
 * and passes it to verifyFile(), which picks the method by key type: Ed25519 and Ed448 need the
 * whole content in memory, other keys are hashed with SHA-256 chunk by chunk. Each failure along
 * the way gives the same answer as a mismatch, false.
 */
#include "platform/linux/PackageSignature.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cerrno>
#include <vector>

#include <unistd.h>

namespace corvanet::pkgsig {
namespace {

constexpr std::size_t kChunk = 256 * 1024;

struct MdCtxFree {
    void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};

// Reads up to `n` bytes, retrying interrupted reads; -1 on an error.
ssize_t readSome(int fd, unsigned char *buffer, std::size_t n)
{
    for (;;) {
        const ssize_t got = ::read(fd, buffer, n);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

} // namespace

void KeyFree::operator()(::evp_pkey_st *key) const
{
    EVP_PKEY_free(key);
}

PublicKey parsePublicKey(std::string_view pem)
{
    // The BIO reads the caller's memory without copying it, so it is freed before this function
    // returns; the parsed key does not depend on it.
    BIO *bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
    if (!bio)
        return nullptr;
    PublicKey key(PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    return key;
}

bool verifyFile(::evp_pkey_st *key, int fd, std::string_view signature)
{
    // The descriptor remains the caller's: it is not closed or rewound here, so a second check
    // needs a seek back to the start.
    if (!key || fd < 0 || signature.empty())
        return false;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx)
        return false;
    const auto *sig = reinterpret_cast<const unsigned char *>(signature.data());
    const int type = EVP_PKEY_get_base_id(key);
    std::vector<unsigned char> buffer(kChunk);
    if (type == EVP_PKEY_ED25519 || type == EVP_PKEY_ED448) {
        // Edwards keys sign the message itself, in one piece.
        std::vector<unsigned char> data;
        for (;;) {
            const ssize_t got = readSome(fd, buffer.data(), buffer.size());
            if (got < 0)
                return false;
            if (got == 0)
                break;
            data.insert(data.end(), buffer.begin(), buffer.begin() + got);
        }
        // The digest argument must be null for these keys because the algorithm does its own
        // hashing; naming SHA-256 would make the init fail.
        return EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key) == 1
            && EVP_DigestVerify(ctx.get(), sig, signature.size(), data.data(), data.size()) == 1;
    }
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1)
        return false;
    for (;;) {
        const ssize_t got = readSome(fd, buffer.data(), buffer.size());
        if (got < 0)
            return false;
        if (got == 0)
            break;
        if (EVP_DigestVerifyUpdate(ctx.get(), buffer.data(), std::size_t(got)) != 1)
            return false;
    }
    // OpenSSL can return negative values for errors, so only exactly 1 counts as a match; a plain
    // truth test would accept an error.
    return EVP_DigestVerifyFinal(ctx.get(), sig, signature.size()) == 1;
}

} // namespace corvanet::pkgsig
