#include "platform/linux/LinuxCodeTrust.h"

#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace corvanet {
namespace {

// Far above any real signature; keeps a wrong file from being read whole.
constexpr qint64 kMaxSignatureBytes = 16 * 1024;
constexpr qint64 kChunk = 256 * 1024;

struct PkeyFree {
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

std::optional<QByteArray> readSmallFile(const QString &path, qint64 limit)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray data = f.read(limit + 1);
    if (data.size() > limit)
        return std::nullopt;
    return data;
}

Pkey parsePublicKey(const QByteArray &pem)
{
    BIO *bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    if (!bio)
        return nullptr;
    Pkey key(PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    return key;
}

CodeTrust::Verdict refuse(const QString &reason)
{
    return {false, reason};
}

} // namespace

LinuxCodeTrust::LinuxCodeTrust(QByteArray publicKeyPem)
    : m_key(publicKeyPem.trimmed().isEmpty() ? nullptr : parsePublicKey(publicKeyPem).release()),
      m_configured(!publicKeyPem.trimmed().isEmpty())
{
}

LinuxCodeTrust::~LinuxCodeTrust()
{
    EVP_PKEY_free(m_key);
}

CodeTrust::Verdict LinuxCodeTrust::verify(const QString &packagePath) const
{
    if (packagePath.isEmpty())
        return refuse(QStringLiteral("no installer package"));
    if (!QFileInfo(packagePath).isFile())
        return refuse(QStringLiteral("installer package missing: ") + packagePath);
    if (!m_configured)
        return refuse(QStringLiteral("no publisher key configured"));
    if (!m_key)
        return refuse(QStringLiteral("publisher key is not a PEM public key"));

    const QString signaturePath = packagePath + kSignatureSuffix;
    const auto signature = readSmallFile(signaturePath, kMaxSignatureBytes);
    if (!signature || signature->isEmpty())
        return refuse(QStringLiteral("signature missing: ") + signaturePath);

    QFile package(packagePath);
    if (!package.open(QIODevice::ReadOnly))
        return refuse(QStringLiteral("installer package unreadable: ") + packagePath);

    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx)
        return refuse(QStringLiteral("out of memory"));
    const auto *sig = reinterpret_cast<const unsigned char *>(signature->constData());
    const auto sigLen = size_t(signature->size());
    const int type = EVP_PKEY_get_base_id(m_key);
    int ok = 0;
    if (type == EVP_PKEY_ED25519 || type == EVP_PKEY_ED448) {
        // Edwards keys sign the message itself, in one piece.
        const QByteArray data = package.readAll();
        ok = EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, m_key) == 1
            && EVP_DigestVerify(ctx.get(), sig, sigLen, reinterpret_cast<const unsigned char *>(data.constData()),
                                size_t(data.size())) == 1;
    } else {
        ok = EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, m_key) == 1;
        while (ok && !package.atEnd()) {
            const QByteArray chunk = package.read(kChunk);
            if (chunk.isEmpty() && package.error() != QFileDevice::NoError) {
                ok = 0;
                break;
            }
            ok = EVP_DigestVerifyUpdate(ctx.get(), chunk.constData(), size_t(chunk.size())) == 1;
        }
        ok = ok && EVP_DigestVerifyFinal(ctx.get(), sig, sigLen) == 1;
    }
    if (!ok)
        return refuse(QStringLiteral("signature does not match the publisher key: ") + packagePath);
    return {true, {}};
}

} // namespace corvanet
