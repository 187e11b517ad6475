/*
 * Passes a package path and the publisher name kept since construction to the native signature
 * check, then returns its verdict with the reason converted to a QString.
 */
#include "platform/windows/WindowsCodeTrust.h"

#include "platform/windows/native/CodeSignature.h"

#include <QDir>

namespace corvanet {

WindowsCodeTrust::WindowsCodeTrust(QString publisherName) : m_publisher(std::move(publisherName)) {}

CodeTrust::Verdict WindowsCodeTrust::verify(const QString &packagePath) const
{
    const win::SignatureVerdict verdict = win::verifyPackageSignature(
        QDir::toNativeSeparators(packagePath).toStdWString(), m_publisher.toStdWString());
    return {verdict.trusted, QString::fromStdWString(verdict.reason)};
}

} // namespace corvanet
