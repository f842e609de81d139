// One party of a call across processes, on the real clock: this process's
// user of the component (simulated devices with a talker file, or the
// backend's real ones with --live), its RTP session (SRTP unless plain),
// and the two UDP sockets to the other process, which runs the other party.
//
// The listener binds its address, draws the invitation (both SSRCs, both
// keys) and waits for the connector's first packet its session accepts,
// which tells it where the connector is: an unchecked datagram never does.
// From that packet on, its call's time runs. The connector reads the
// invitation and starts at once, sending to the listener's address.
//
// The loop, on the host thread: wait on the sockets until the next harvest
// (every 10 ms) or the next RTCP report is due; each datagram through the
// session, what it accepts into the playout; the harvest of the devices;
// the reports. It ends on the duration, Ctrl-C, the other side's goodbye,
// or its silence; then it says goodbye itself, so that the other side need
// not wait out its silence timeout.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include <tonvel/client.h>

#include "tools/tonvel/call_remote_report.h"
#include "tools/tonvel/call_simulation.h"
#include "tools/tonvel/call_socket.h"

namespace tonvel::tool {

struct TRemoteCallOptions {
    // Exactly one of the two: listen on this address and port (port 0: a
    // free pair), or connect with the invitation in this file ("-": stdin).
    std::optional<TEndpoint> listen;
    std::string connectFrom;
    std::string invitationFile;     // the listener's; empty: standard output
    std::optional<TEndpoint> bind;  // the connector's own address; none: any
    bool plainRtp = false;
    std::uint32_t silenceTimeoutMs = 5000;
    std::uint32_t answerTimeoutMs = 60000;  // the listener's wait for the first packet
    // The party's own: codec and frame (the connector takes the
    // invitation's), duration, talker (talkers[1]), echo path, wavFolder,
    // live, stop.
    TCallOptions call;
};

// The listener's side before its call: the sockets bound and the
// invitation out (on stdout or in its file), for the tests and the command.
// Runs the call, fills `result` and returns: throws std::runtime_error for
// what the run cannot do (an invitation refused, sockets that cannot be
// bound, a start the component refused).
TRemoteCallResult RunRemoteCall(const TRemoteCallOptions& options, const client::Library& library,
                                const std::function<void(const std::string&)>& say);

}  // namespace tonvel::tool
