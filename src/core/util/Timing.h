#pragma once

#include <chrono>

namespace corvanet {

using std::chrono::milliseconds;
using namespace std::chrono_literals;

// Every interval the program waits for. Production uses these values; tests
// build a Timing with shorter ones (Timing::fast()) so no test waits for real
// minutes.
struct Timing {
    milliseconds corePoll = 1000ms;            // core status/rate poll
    milliseconds connectDelay = 100ms;         // between logging the config and "connect"
    milliseconds sessionCheckLoop = 60000ms;   // session + required-application check
    milliseconds configRefreshLoop = 120000ms; // configuration refresh
    milliseconds restartGap = 2000ms;          // close -> connect after a refresh
    milliseconds reconnectAfterSwitch = 200ms; // release -> connect after a line switch
    milliseconds latencyProbe = 2000ms;        // line list latency probe and redraw
    milliseconds cooldownTick = 1000ms;        // verification-code countdown tick
    milliseconds serverListRetryStep = 500ms;  // n x step between line-list attempts
    milliseconds releaseRetryStep = 200ms;     // n x step between key releases
    milliseconds activationDelay = 500ms;      // reveal the window after first show
    milliseconds diagnosticsFirst = 10000ms;   // diagnostics after the connect screen first shows
    milliseconds diagnosticsOnConnect = 5000ms;// diagnostics after each change to connected
    milliseconds appNameCache = 600000ms;      // required-application name cache
    milliseconds toast = 2000ms;               // message overlay
    milliseconds snackBar = 1000ms;            // "Copied"
    milliseconds logScroll = 100ms;            // log screen: scroll to the top or the end
    milliseconds longToast = 5000ms;           // settings: system proxy turned off
    milliseconds afterPasswordChange = 1000ms; // toast -> sign-out
    milliseconds otpWebWait = 500ms;           // messenger page script settle time
    milliseconds backendTimeout = 20000ms;     // connect/send/receive, backend
    milliseconds accessServerTimeout = 5000ms; // connect/send/receive, access servers
    milliseconds releaseTimeout = 2000ms;      // send/receive of a key release
    milliseconds publicIpTimeout = 5000ms;     // connect/send/receive, diagnostics IP-echo services
    milliseconds httpProbeTimeout = 10000ms;   // whole request, diagnostics HTTPS test of a site
    milliseconds downloadStall = 60000ms;      // update download receiving nothing
    milliseconds webPageLoadLimit = 30000ms;   // messenger page that never finishes loading
    milliseconds webGestureWindow = 5000ms;    // a click in the messenger page still counts for a navigation
    milliseconds pageTransition = 300ms;       // page slide in, and every page pop
    milliseconds revealTransition = 600ms;     // circular reveal of the quick login page
    milliseconds dialogScaleIn = 200ms;        // the update dialog growing in
    milliseconds instanceHandOver = 1000ms;    // a second launch reaching the running one
    milliseconds trayRecheck = 30000ms;        // looking again for a tray the desktop did not have
    milliseconds firstFrameLimit = 1000ms;     // start-up routines waiting for the root view's first frame
    // Not shrunk by fast(): tests that need them short set them themselves.
    milliseconds handOverLimit = 10000ms;      // a configuration handed to the core, until it reports taking it up
    milliseconds exitReleaseLimit = 1500ms;    // at exit, for key releases still under way

    // Every interval divided down for tests, keeping their relative order.
    static Timing fast(int divisor = 100);
};

} // namespace corvanet
