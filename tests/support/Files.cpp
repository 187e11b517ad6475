/*
 * Reads and writes whole files for tests. A file that cannot be opened reads as empty bytes;
 * writing creates the parent folders and replaces old content.
 */
#include "support/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace corvanet::test {

QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(bytes) == bytes.size();
}

} // namespace corvanet::test
