#pragma once
// Internal interface behind the four exported entry points. Deliberately free of
// system headers: the exports' translation unit must not see the POSIX
// declarations of "connect" and "close".

namespace devcore {

// Queues a start with the given configuration (copied at once). Returns at once.
void startTunnel(const char* config);
// Queues a stop. Valid in any state. Returns at once.
void stopTunnel();
// The current state text; valid until the next call.
const char* statusText();
// The network information object as JSON text; valid until the next call.
const char* netInfoText();
// Releases the buffer the client handed to "connect", with the allocator the
// client took it from (the C allocator; the COM task allocator on Windows).
void releaseConfig(const char* config);

} // namespace devcore
