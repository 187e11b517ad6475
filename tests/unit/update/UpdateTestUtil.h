#pragma once

// Archives and signing keys made by the tests themselves.

#include "core/update/UpdateInstaller.h"
#include "support/TaskFailure.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

namespace corvanet::test {

struct ZipEntry {
    QString name; // a name ending in "/" is a folder entry
    QByteArray data;
};

// Writes a zip archive holding the entries in the given order (names exactly
// as given, "../evil" included: libzip stores what it is told).
inline bool writeZip(const QString &path, const QList<ZipEntry> &entries)
{
    int err = 0;
    zip_t *za = zip_open(UpdateInstaller::zipFileName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za)
        return false;
    for (const ZipEntry &e : entries) {
        const QByteArray name = e.name.toUtf8();
        if (e.name.endsWith(QLatin1Char('/'))) {
            if (zip_dir_add(za, name.left(name.size() - 1).constData(), ZIP_FL_ENC_UTF_8) < 0) {
                zip_discard(za);
                return false;
            }
            continue;
        }
        // The buffer must live until zip_close: let libzip own a copy. An
        // empty entry has none: libzip takes over (and frees) only a buffer
        // with bytes in it.
        void *copy = nullptr;
        if (!e.data.isEmpty()) {
            copy = malloc(size_t(e.data.size()));
            memcpy(copy, e.data.constData(), size_t(e.data.size()));
        }
        zip_source_t *src = zip_source_buffer(za, copy, zip_uint64_t(e.data.size()), copy ? 1 : 0);
        if (!src || zip_file_add(za, name.constData(), src, ZIP_FL_ENC_UTF_8) < 0) {
            if (src)
                zip_source_free(src);
            zip_discard(za);
            return false;
        }
    }
    return zip_close(za) == 0;
}

inline QByteArray readZipFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Sets the size an archive's only entry declares (local header and central
// directory) without touching its data: an archive that lies about its size.
inline bool setDeclaredSize(QByteArray &zip, quint32 size)
{
    const auto put = [&zip, size](qsizetype at) {
        for (int i = 0; i < 4; ++i)
            zip[at + i] = char((size >> (8 * i)) & 0xff);
    };
    const qsizetype local = zip.indexOf(QByteArray("PK\x03\x04", 4));
    const qsizetype central = zip.indexOf(QByteArray("PK\x01\x02", 4));
    if (local < 0 || central < 0 || zip.indexOf(QByteArray("PK\x01\x02", 4), central + 4) >= 0)
        return false;
    put(local + 22);
    put(central + 24);
    return true;
}

// What an installer found when it ran on an update's package: the bytes it
// would install and the update's own folder (the one right below
// `updatesDir`) with its permissions.
struct InstallSight {
    QByteArray bytes;
    QString workFolder;
    QFileDevice::Permissions permissions;

    // Only its owner may enter, list or change the folder.
    bool ownerOnly() const
    {
        const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
        const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
            | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        return !workFolder.isEmpty() && (permissions & owner) == owner && !(permissions & others);
    }
};

inline InstallSight lookAtInstall(const QString &updatesDir, const QString &packagePath)
{
    InstallSight s;
    QFile f(packagePath);
    if (f.open(QIODevice::ReadOnly))
        s.bytes = f.readAll();
    const QString relative = QDir(updatesDir).relativeFilePath(packagePath);
    if (!relative.startsWith(QLatin1String("..")) && relative.contains(QLatin1Char('/'))) {
        s.workFolder = QDir(updatesDir).filePath(relative.section(QLatin1Char('/'), 0, 0));
        s.permissions = QFileInfo(s.workFolder).permissions();
    }
    return s;
}

// A publisher key pair made for one test: "RSA" (2048), "EC" (P-256) or "ED25519".
class SigningKey {
public:
    explicit SigningKey(const char *type)
    {
        const QByteArray t(type);
        if (t == "RSA")
            m_key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(2048)));
        else if (t == "EC")
            m_key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
        else
            m_key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, type));
        if (!m_key)
            throw std::runtime_error("key generation failed");
    }

    // The private key, PKCS#8 PEM (unencrypted).
    QByteArray privatePem() const
    {
        BIO *bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PrivateKey(bio, m_key.get(), nullptr, nullptr, 0, nullptr, nullptr);
        char *data = nullptr;
        const long n = BIO_get_mem_data(bio, &data);
        QByteArray out(data, int(n));
        BIO_free(bio);
        return out;
    }

    // SubjectPublicKeyInfo PEM.
    QByteArray publicPem() const
    {
        BIO *bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(bio, m_key.get());
        char *data = nullptr;
        const long n = BIO_get_mem_data(bio, &data);
        QByteArray out(data, int(n));
        BIO_free(bio);
        return out;
    }

    // The raw signature over `data`: SHA-256 for RSA (PKCS#1 v1.5) and EC, the
    // message itself for Ed25519.
    QByteArray sign(const QByteArray &data) const
    {
        EVP_MD_CTX *ctx = EVP_MD_CTX_new();
        const bool edwards = EVP_PKEY_get_base_id(m_key.get()) == EVP_PKEY_ED25519;
        size_t len = 0;
        QByteArray sig;
        if (EVP_DigestSignInit(ctx, nullptr, edwards ? nullptr : EVP_sha256(), nullptr, m_key.get()) == 1
            && EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char *>(data.constData()),
                              size_t(data.size())) == 1) {
            sig.resize(qsizetype(len));
            if (EVP_DigestSign(ctx, reinterpret_cast<unsigned char *>(sig.data()), &len,
                               reinterpret_cast<const unsigned char *>(data.constData()), size_t(data.size())) == 1)
                sig.resize(qsizetype(len));
            else
                sig.clear();
        }
        EVP_MD_CTX_free(ctx);
        return sig;
    }

private:
    struct Free {
        void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
    };
    std::unique_ptr<EVP_PKEY, Free> m_key;
};

} // namespace corvanet::test
