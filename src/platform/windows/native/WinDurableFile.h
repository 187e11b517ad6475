#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace corvanet::win {

// Replaces the file at `path` with `size` bytes from `data`, so that a process
// killed or a machine losing power at any moment leaves the old file or the
// new one, never a mixture or an empty file: the bytes are written to
// `staging` (beside the file, same volume), flushed to the disk, and then moved
// over the file in one step that itself is written through. Nothing of
// `staging` is left afterwards. Nothing on success, else why it failed.
std::optional<std::wstring> replaceFileDurably(const std::wstring &path, const std::wstring &staging,
                                               const void *data, std::size_t size);

// Renames `from` to `to`, replacing `to` when it exists, in one step (the C
// runtime's rename refuses an existing target on Windows). Nothing on
// success, else why it failed.
std::optional<std::wstring> moveReplacing(const std::wstring &from, const std::wstring &to);

} // namespace corvanet::win
