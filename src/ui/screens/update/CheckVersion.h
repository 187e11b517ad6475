#pragma once

#include <QString>

namespace corvanet {

class AppContext;
class Navigator;
class UpdateModal;

// The start-up routine: asks the backend once whether this version may still
// be used or a newer one is offered, and opens the update dialog if so. It
// returns at once; the answer arrives later.
void useCheckVersion(AppContext &context, Navigator &navigator);

// Opens the update dialog over the navigator (forced when not closable) and
// returns at once.
UpdateModal *showUpdateDialog(Navigator &navigator, bool closable, const QString &content, const QString &fileUrl,
                              const QString &lastVersion);

} // namespace corvanet
