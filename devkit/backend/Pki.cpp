/*
 * Creates, stores and reloads the keys and certificates of the devserver, and signs and verifies
 * data with SHA-256. loadOrCreate reads a certificate and key from disk, lets usable() judge them
 * and builds a new pair through makeCert if they fail. The CA has to be loaded first, because its
 * Identity is the issuer that signs and checks the leaves. Unreadable files lead to new keys,
 * while a failed OpenSSL call during creation or signing throws std::runtime_error.
 */
#include "Pki.h"

#include "Common.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <stdexcept>

namespace devserver::pki {
namespace {

struct BioFree {
    void operator()(BIO *p) const { BIO_free(p); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

constexpr long kCaDays = 3650;
constexpr long kLeafDays = 800;
// Seven days, 604800 seconds: a certificate closer to its end than this is replaced at load time,
// so it does not run out soon after a start.
constexpr std::time_t kMinRemaining = 7 * 24 * 3600;

// The pointer refers to the BIO's own buffer, so the text is copied out before the caller frees
// the BIO.
std::string bioText(BIO *bio)
{
    char *data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(n));
}

// OpenSSL reports failure as 0 or a negative number, and some calls return a length on success, so
// anything above 0 passes. A null test given as a bool works too.
void check(int ok, const char *what)
{
    if (ok <= 0)
        throw std::runtime_error(std::string("OpenSSL: ") + what);
}

Pkey newEcKey()
{
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!key)
        throw std::runtime_error("OpenSSL: EC key generation");
    return key;
}

std::string keyPem(EVP_PKEY *key)
{
    Bio bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr), "write key");
    return bioText(bio.get());
}

std::string pubPem(EVP_PKEY *key)
{
    Bio bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_PUBKEY(bio.get(), key), "write public key");
    return bioText(bio.get());
}

// Gives null for a missing file as well as for unparsable PEM, so callers treat both as having no
// key.
Pkey readKey(const std::string &path)
{
    std::string pem;
    try {
        pem = readFile(path);
    } catch (const std::exception &) {
        return nullptr;
    }
    // BIO_new_mem_buf does not copy, so `pem` must outlive the BIO; it is declared first and
    // therefore destroyed last.
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return Pkey(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

Cert readCert(const std::string &path)
{
    std::string pem;
    try {
        pem = readFile(path);
    } catch (const std::exception &) {
        return nullptr;
    }
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return Cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

// The context gives OpenSSL both certificates, because values such as hash and keyid are computed
// from their keys. The subject's public key must therefore be set before this is called.
void addExt(X509 *cert, X509 *issuer, int nid, const std::string &value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext)
        throw std::runtime_error("OpenSSL: extension " + value);
    X509_add_ext(cert, ext, -1);
    // X509_add_ext stores a copy, so this one is still ours to free.
    X509_EXTENSION_free(ext);
}

bool isIp(const std::string &h)
{
    in_addr a4{};
    in6_addr a6{};
    return ::inet_pton(AF_INET, h.c_str(), &a4) == 1 || ::inet_pton(AF_INET6, h.c_str(), &a6) == 1;
}

// Builds and signs a certificate for `key`. A null issuerCert makes it a self-signed CA, and
// `hosts` is then ignored.
Cert makeCert(EVP_PKEY *key, const std::string &commonName, X509 *issuerCert, EVP_PKEY *issuerKey,
              const std::vector<std::string> &hosts)
{
    Cert cert(X509_new());
    // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
    check(X509_set_version(cert.get(), 2), "version");

    std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(BN_new(), &BN_free);
    check(BN_rand(serial.get(), 120, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY), "serial");
    check(BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) != nullptr, "serial");

    // Starting an hour back tolerates slightly slow clocks, and it lets usable() accept a
    // certificate reloaded right after its creation. A leaf ends after 800 * 86400 = 69120000
    // seconds.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24L * 3600 * (issuerCert ? kLeafDays : kCaDays));
    check(X509_set_pubkey(cert.get(), key), "pubkey");

    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("Corvanet devkit"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>(commonName.c_str()), -1, -1, 0);
    // A CA is its own issuer, so its subject name has to be complete before it is copied as the
    // issuer name.
    X509 *issuer = issuerCert ? issuerCert : cert.get();
    check(X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer)), "issuer");

    if (!issuerCert) {
        // pathlen:0 lets this CA sign leaves but no further CAs.
        addExt(cert.get(), issuer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
        addExt(cert.get(), issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
        addExt(cert.get(), issuer, NID_subject_key_identifier, "hash");
    } else {
        addExt(cert.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
        addExt(cert.get(), issuer, NID_key_usage, "critical,digitalSignature");
        addExt(cert.get(), issuer, NID_ext_key_usage, "serverAuth");
        addExt(cert.get(), issuer, NID_subject_key_identifier, "hash");
        // Takes the key identifier from the issuer, which is why the CA branch adds one.
        addExt(cert.get(), issuer, NID_authority_key_identifier, "keyid:always");
        std::string san;
        for (const auto &h : hosts)
            san += (san.empty() ? "" : ",") + std::string(isIp(h) ? "IP:" : "DNS:") + h;
        if (!san.empty())
            addExt(cert.get(), issuer, NID_subject_alt_name, san);
    }
    // Signing comes last because the signature covers everything set above.
    check(X509_sign(cert.get(), issuerCert ? issuerKey : key, EVP_sha256()), "sign certificate");
    return cert;
}

bool usable(X509 *cert, EVP_PKEY *key, const Identity *issuer, const std::vector<std::string> &hosts)
{
    if (!cert || !key || X509_check_private_key(cert, key) != 1)
        return false;
    std::time_t soon = std::time(nullptr) + kMinRemaining;
    // X509_cmp_time returns 0 on error, so an unreadable date is rejected along with one that is
    // too near.
    if (X509_cmp_time(X509_get0_notAfter(cert), &soon) <= 0)
        return false;
    if (X509_cmp_current_time(X509_get0_notBefore(cert)) >= 0)
        return false;
    if (!issuer)
        return X509_check_ca(cert) >= 1 && X509_verify(cert, X509_get0_pubkey(cert)) == 1;
    // A newly made CA has a new key, so leaves signed by the old one fail here and are replaced as
    // well.
    if (X509_verify(cert, X509_get0_pubkey(issuer->cert.get())) != 1)
        return false;
    for (const auto &h : hosts) {
        const bool ok = isIp(h) ? X509_check_ip_asc(cert, h.c_str(), 0) == 1
                                : X509_check_host(cert, h.c_str(), h.size(), 0, nullptr) == 1;
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

std::string toPem(X509 *cert)
{
    Bio bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_X509(bio.get(), cert), "write certificate");
    return bioText(bio.get());
}

Identity loadOrCreate(const std::string &dir, const std::string &name, const std::string &commonName,
                      const Identity *issuer, const std::vector<std::string> &hosts, bool *created)
{
    Identity id;
    id.certPath = dir + "/" + name + ".crt";
    id.keyPath = dir + "/" + name + ".key";
    id.cert = readCert(id.certPath);
    id.key = readKey(id.keyPath);
    // The common name is not compared, so changing it alone does not replace an existing
    // certificate.
    const bool reuse = usable(id.cert.get(), id.key.get(), issuer, hosts);
    if (!reuse) {
        id.key = newEcKey();
        id.cert = makeCert(id.key.get(), commonName, issuer ? issuer->cert.get() : nullptr,
                           issuer ? issuer->key.get() : nullptr, hosts);
        // If only the key gets written, it no longer matches the old certificate, and the next
        // load makes a new pair.
        writeFileAtomic(id.keyPath, keyPem(id.key.get()), 0600);
        writeFileAtomic(id.certPath, toPem(id.cert.get()), 0644);
    }
    if (created)
        *created = !reuse;
    id.certPem = toPem(id.cert.get());
    return id;
}

Pkey loadOrCreateSigningKey(const std::string &dir)
{
    const std::string keyPath = dir + "/update-signing.key.pem";
    const std::string pubPath = dir + "/update-signing.pub.pem";
    Pkey key = readKey(keyPath);
    // Only the key type is checked; an existing RSA key is kept whatever its size.
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
        // The cast matters: the function is variadic and reads the bit count as a size_t.
        key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048)));
        if (!key)
            throw std::runtime_error("OpenSSL: RSA key generation");
        writeFileAtomic(keyPath, keyPem(key.get()), 0600);
    }
    // Always rewritten from the private key, so the two cannot drift apart.
    writeFileAtomic(pubPath, pubPem(key.get()), 0644);
    return key;
}

// The first Final call only asks for the largest possible size; the second signs and sets the true
// length. The result is raw bytes, 256 of them for a 2048-bit RSA key.
std::string signSha256(EVP_PKEY *key, const std::string &data)
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    check(EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key), "sign init");
    check(EVP_DigestSignUpdate(ctx.get(), data.data(), data.size()), "sign update");
    size_t len = 0;
    check(EVP_DigestSignFinal(ctx.get(), nullptr, &len), "sign size");
    std::string sig(len, '\0');
    check(EVP_DigestSignFinal(ctx.get(), reinterpret_cast<unsigned char *>(sig.data()), &len), "sign");
    sig.resize(len);
    return sig;
}

// Errors and mismatches alike return false; unlike signSha256, this does not throw.
bool verifySha256(EVP_PKEY *key, const std::string &data, const std::string &signature)
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1)
        return false;
    if (EVP_DigestVerifyUpdate(ctx.get(), data.data(), data.size()) != 1)
        return false;
    return EVP_DigestVerifyFinal(ctx.get(), reinterpret_cast<const unsigned char *>(signature.data()),
                                 signature.size()) == 1;
}

KeyPair x25519()
{
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
    if (!key)
        throw std::runtime_error("OpenSSL: X25519 key generation");
    unsigned char priv[32];
    unsigned char pub[32];
    size_t privLen = sizeof priv;
    size_t pubLen = sizeof pub;
    check(EVP_PKEY_get_raw_private_key(key.get(), priv, &privLen), "raw private key");
    check(EVP_PKEY_get_raw_public_key(key.get(), pub, &pubLen), "raw public key");
    return {base64(std::string_view(reinterpret_cast<char *>(priv), privLen)),
            base64(std::string_view(reinterpret_cast<char *>(pub), pubLen))};
}

} // namespace devserver::pki
