#pragma once

#include <QString>
#include <QWidget>

namespace corvanet::test {

// The child of `root` named `name`, with a warning naming it when missing.
template<typename T>
T *find(QWidget *root, const QString &name)
{
    T *w = root->findChild<T *>(name);
    if (!w)
        qWarning("no widget named %s", qPrintable(name));
    return w;
}

} // namespace corvanet::test
