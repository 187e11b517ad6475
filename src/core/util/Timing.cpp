/*
 * Builds the shortened set of intervals: it starts from the production defaults, divides the
 * listed fields in place and returns the copy. A field missing from the list keeps its production
 * length.
 */
#include "core/util/Timing.h"

namespace corvanet {

Timing Timing::fast(int divisor)
{
    Timing t;
    auto shrink = [divisor](milliseconds &m) {
        // The floor of 1 ms keeps integer division from yielding a zero interval: with divisor
        // 1000, 200 ms would become 0. With 100, 60000 ms becomes 600. The divisor must not be 0.
        m = milliseconds(std::max<long long>(1, m.count() / divisor));
    };
    for (milliseconds *m : {&t.corePoll, &t.connectDelay, &t.sessionCheckLoop, &t.configRefreshLoop,
                            &t.restartGap, &t.reconnectAfterSwitch, &t.latencyProbe, &t.cooldownTick,
                            &t.serverListRetryStep, &t.releaseRetryStep, &t.activationDelay,
                            &t.diagnosticsFirst, &t.diagnosticsOnConnect, &t.appNameCache, &t.toast,
                            &t.snackBar, &t.longToast, &t.afterPasswordChange, &t.otpWebWait,
                            &t.backendTimeout, &t.accessServerTimeout, &t.releaseTimeout,
                            &t.publicIpTimeout, &t.httpProbeTimeout, &t.logScroll,
                            &t.downloadStall, &t.webPageLoadLimit, &t.webGestureWindow,
                            &t.pageTransition, &t.revealTransition, &t.dialogScaleIn, &t.instanceHandOver,
                            &t.trayRecheck, &t.firstFrameLimit}) {
        shrink(*m);
    }
    return t;
}

} // namespace corvanet
