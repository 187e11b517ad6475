#pragma once

#include <QString>

namespace corvanet {

class Navigator;

// Puts `text` on the system clipboard and confirms it with a snack bar
// "已复制" / "Copied" at the bottom of the current page for Timing::snackBar.
void copyText(const QString &text, Navigator &navigator);

} // namespace corvanet
