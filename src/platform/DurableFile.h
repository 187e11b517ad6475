#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace corvanet {

// Replaces the file at `path` with `bytes` so that a process killed, or a
// machine that loses power, at any moment leaves the old file or the new one,
// never a mixture or an empty file. The bytes go into `staging` (beside the
// file, on the same volume) first; nothing of it is left afterwards. Nothing on
// success, else why it failed. The folder must exist.
std::optional<QString> replaceFileDurably(const QString &path, const QString &staging, const QByteArray &bytes);

// Renames `from` to `to`, replacing `to` when it exists, in one step: no
// moment exists at which neither file is there. Nothing on success, else why
// it failed.
std::optional<QString> moveReplacing(const QString &from, const QString &to);

} // namespace corvanet
