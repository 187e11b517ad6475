/*
 * Decides whether an installer package carries a valid signature from the configured key. The
 * constructor parses the key once, and each check then walks from the cheap tests to the signature
 * over the package, ending at the first failure with a reason for the log.
 */
#include "platform/linux/LinuxCodeTrust.h"

#include "platform/linux/PackageSignature.h"

#include <QFile>
#include <QFileInfo>

#include <optional>
#include <string_view>

namespace corvanet {
namespace {

std::optional<QByteArray> readSmallFile(const QString &path, qint64 limit)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Asking for one byte beyond the limit tells a file of exactly the limit, which passes, from a
    // longer one, without reading the rest.
    QByteArray data = f.read(limit + 1);
    if (data.size() > limit)
        return std::nullopt;
    return data;
}

CodeTrust::Verdict refuse(const QString &reason)
{
    return {false, reason};
}

} // namespace

// release() passes the parsed key from its smart pointer to m_key, so the destructor has to free
// it. Text of only white space counts as no key.
LinuxCodeTrust::LinuxCodeTrust(QByteArray publicKeyPem)
    : m_key(publicKeyPem.trimmed().isEmpty()
                ? nullptr
                : pkgsig::parsePublicKey(std::string_view(publicKeyPem.constData(), size_t(publicKeyPem.size())))
                      .release()),
      m_configured(!publicKeyPem.trimmed().isEmpty())
{
}

LinuxCodeTrust::~LinuxCodeTrust()
{
    pkgsig::KeyFree()(m_key);
}

CodeTrust::Verdict LinuxCodeTrust::verify(const QString &packagePath) const
{
    if (packagePath.isEmpty())
        return refuse(QStringLiteral("no installer package"));
    if (!QFileInfo(packagePath).isFile())
        return refuse(QStringLiteral("installer package missing: ") + packagePath);
    // Kept apart from the next test so that the log tells an absent key from one that did not
    // parse.
    if (!m_configured)
        return refuse(QStringLiteral("no publisher key configured"));
    if (!m_key)
        return refuse(QStringLiteral("publisher key is not a PEM public key"));

    const QString signaturePath = packagePath + kSignatureSuffix;
    const auto signature = readSmallFile(signaturePath, pkgsig::kMaxSignatureBytes);
    if (!signature || signature->isEmpty())
        return refuse(QStringLiteral("signature missing: ") + signaturePath);

    QFile package(packagePath);
    if (!package.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return refuse(QStringLiteral("installer package unreadable: ") + packagePath);
    if (!pkgsig::verifyFile(m_key, package.handle(),
                            std::string_view(signature->constData(), size_t(signature->size()))))
        return refuse(QStringLiteral("signature does not match the publisher key: ") + packagePath);
    return {true, {}};
}

} // namespace corvanet
