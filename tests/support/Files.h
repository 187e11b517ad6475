#pragma once

#include <QByteArray>
#include <QString>

namespace corvanet::test {

// Small file helpers for fixtures; both create missing folders.
QByteArray readFile(const QString &path);
bool writeFile(const QString &path, const QByteArray &bytes);

} // namespace corvanet::test
