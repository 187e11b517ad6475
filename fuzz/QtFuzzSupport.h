#pragma once
// Set-up of the targets that exercise the Qt-based client libraries.

#include "FuzzSupport.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

namespace fuzzsupport {

// One application object for the whole run (plugins such as Qt's TLS backend
// and the time-zone data look for it). libFuzzer's own arguments are not
// Qt's business, so it gets a fixed command line.
inline void startQt()
{
    static int argc = 1;
    static char name[] = "corvanet-fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

inline QByteArray qbytes(std::string_view bytes)
{
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

inline std::string str(const QString &text)
{
    return text.toStdString();
}

} // namespace fuzzsupport
