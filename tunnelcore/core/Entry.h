#pragma once
// What the four exported entry points forward to. Deliberately free of system
// headers: the exports' translation unit must not see the POSIX declarations
// of "connect" and "close".

namespace tunnel::core::entry {

void connect(const char *config);
void close();
// Each text stays valid until the next call of the same function.
const char *status();
const char *netInfo();

} // namespace tunnel::core::entry
