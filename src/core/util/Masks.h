#pragma once

#include <QString>

namespace corvanet {

// Hides the middle of a phone number: characters 4 to 7 (counting from 1)
// become "****". Texts shorter than 11 characters are returned unchanged.
QString maskPhone(const QString &text);

// Hides the middle of an e-mail address's local part: first character,
// "****", last character, then "@" and the whole domain. Texts that do not
// split into exactly two pieces at "@", or whose local part is shorter than
// two characters, are returned unchanged.
QString maskEmail(const QString &text);

} // namespace corvanet
