/*
 * Adapts two native file operations to Qt types, turning paths into backslash form and wide
 * strings. Both functions return a text on failure and nothing on success, so a set result means
 * an error.
 */
#include "platform/DurableFile.h"

#include "platform/windows/native/WinDurableFile.h"

#include <QDir>

namespace corvanet {

std::optional<QString> replaceFileDurably(const QString &path, const QString &staging, const QByteArray &bytes)
{
    const std::optional<std::wstring> failure =
        win::replaceFileDurably(QDir::toNativeSeparators(path).toStdWString(),
                                QDir::toNativeSeparators(staging).toStdWString(), bytes.constData(),
                                static_cast<std::size_t>(bytes.size()));
    // Tests whether a failure is present, not whether its text has content: an empty message would
    // still be reported as a failure.
    if (failure)
        return QString::fromStdWString(*failure);
    return std::nullopt;
}

std::optional<QString> moveReplacing(const QString &from, const QString &to)
{
    const std::optional<std::wstring> failure = win::moveReplacing(
        QDir::toNativeSeparators(from).toStdWString(), QDir::toNativeSeparators(to).toStdWString());
    if (failure)
        return QString::fromStdWString(*failure);
    return std::nullopt;
}

} // namespace corvanet
