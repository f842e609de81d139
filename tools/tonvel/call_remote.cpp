#include "tools/tonvel/call_remote.h"

#include <sys/random.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/host/host_control.h"
#include "tools/common/process_memory.h"
#include "tools/srtp/srtp_session.h"
#include "tools/tonvel/call_invitation.h"
#include "tools/tonvel/call_party.h"
#include "tools/tonvel/call_room.h"

namespace tonvel::tool {

namespace {

constexpr std::uint32_t kHarvestMs = 10;
constexpr std::uint32_t kSampleMs = 100;
// Datagrams read from one socket before the loop looks at its clock again.
constexpr int kDrainAtOnce = 64;

std::uint32_t RandomWord() {
    std::uint32_t word = 0;
    if (getrandom(&word, sizeof word, 0) != sizeof word)
        throw std::runtime_error("cannot read the system's random source");
    return word;
}

// The media the party sends: each frame through the session to the peer,
// once the peer is known. The capture thread sends; the loop learns the
// peer and closes it.
class CSocketTransport final : public ICallTransport {
public:
    CSocketTransport(CRtpSession& session, const CUdpSocket& socket)
        : session_(session), socket_(socket) {}

    void SetPeer(const TEndpoint& peer) {
        std::lock_guard lock(mutex_);
        peer_ = peer;
    }
    std::optional<TEndpoint> Peer() {
        std::lock_guard lock(mutex_);
        return peer_;
    }
    // After the call: nothing more goes out, the goodbye being the last.
    void Close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }

    void Send(std::uint64_t, std::uint16_t sequence, const std::uint8_t* data,
              std::size_t bytes) override {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        if (!peer_) {
            ++beforePeer_;
            return;
        }
        const auto datagram = session_.PackFrame(sequence, std::span(data, bytes));
        if (datagram.empty() || !socket_.SendTo(datagram, *peer_)) ++failures_;
    }
    std::optional<std::uint64_t> NextArrivalMs(std::uint64_t nowMs) override { return nowMs + 1; }
    std::vector<TPacket> TakeArrivals(std::uint64_t) override { return {}; }
    TNetworkLog Log() override { return {}; }
    std::uint64_t InFlight() override { return 0; }
    std::size_t KeptBytes() override { return 0; }

    std::uint64_t BeforePeer() {
        std::lock_guard lock(mutex_);
        return beforePeer_;
    }
    std::uint64_t Failures() {
        std::lock_guard lock(mutex_);
        return failures_;
    }

private:
    CRtpSession& session_;
    const CUdpSocket& socket_;
    std::mutex mutex_;
    std::optional<TEndpoint> peer_;
    bool closed_ = false;
    std::uint64_t beforePeer_ = 0, failures_ = 0;
};

TEndpoint PortAfter(TEndpoint endpoint) {
    const auto port = htons(static_cast<std::uint16_t>(endpoint.Port() + 1));
    if (endpoint.Ipv6())
        reinterpret_cast<sockaddr_in6*>(&endpoint.address)->sin6_port = port;
    else
        reinterpret_cast<sockaddr_in*>(&endpoint.address)->sin_port = port;
    return endpoint;
}

std::uint64_t UnixMsNow() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

// The invitation this side runs on: drawn by the listener, read by the
// connector. Refusals never quote the line.
TInvitation TakeInvitation(const TRemoteCallOptions& options, const TSocketPair* listening,
                           const std::function<void(const std::string&)>& say) {
    if (listening) {
        const TEndpoint local = listening->media.Local();
        TInvitation invitation =
            NewInvitation(local.AddressText(), local.Port(), options.call.codecId,
                          static_cast<std::uint32_t>(options.call.frameMs), options.plainRtp);
        const std::string line = FormatInvitation(invitation);
        // What the other side will refuse is not handed out.
        if (const TInvitationParse check = ParseInvitation(line); !check.invitation)
            throw std::runtime_error(check.error);
        if (options.invitationFile.empty()) {
            // The terminal (standard output), never a log's stream.
            std::fputs((line + "\n").c_str(), stdout);
            std::fflush(stdout);
            say("listening on " + local.Text() + "; the invitation is on standard output");
        } else {
            WriteInvitationFile(options.invitationFile, line);
            say("listening on " + local.Text() + "; the invitation is in " +
                options.invitationFile + " (readable by its owner only)");
        }
        return invitation;
    }
    TInvitationParse parse = ParseInvitation(ReadInvitation(options.connectFrom));
    struct stat file {};
    if (options.connectFrom != "-" && stat(options.connectFrom.c_str(), &file) == 0 &&
        (file.st_mode & 077) != 0)
        say("warning: other users can read the invitation " + options.connectFrom +
            ", and with it the call's keys");
    if (!parse.invitation) throw std::runtime_error(parse.error);
    if (parse.invitation->Secured() == options.plainRtp)
        throw std::runtime_error(
            options.plainRtp ? "the invitation is for SRTP, and --plain-rtp asks for plain RTP"
                             : "the invitation is for plain RTP: give --plain-rtp to take it");
    return std::move(*parse.invitation);
}

}  // namespace

TRemoteCallResult RunRemoteCall(const TRemoteCallOptions& options, const client::Library& library,
                                const std::function<void(const std::string&)>& say) {
    const bool listener = options.listen.has_value();
    if (listener == !options.connectFrom.empty())
        throw std::runtime_error("a call across processes either listens or connects");
    if (host::IsVirtualClock())
        throw std::runtime_error("a call across processes runs on the real clock");

    TRemoteCallResult result;
    result.listener = listener;
    result.live = options.call.live;
    result.silenceTimeoutMs = options.silenceTimeoutMs;
    result.residentKbStart = ProcessMemory().residentKb;

    std::optional<TSocketPair> sockets;
    if (listener) sockets.emplace(BindPair(*options.listen));
    const TInvitation invitation = TakeInvitation(options, sockets ? &*sockets : nullptr, say);
    std::optional<TEndpoint> peerMedia, peerControl;
    // Where the peer's reports come from, once one was accepted: RTCP from
    // elsewhere is not the peer's.
    std::optional<TEndpoint> controlSource;
    if (!listener) {
        peerMedia = NumericEndpoint(invitation.address, invitation.port);
        if (!peerMedia) throw std::runtime_error("the invitation's address is not one");
        peerControl = PortAfter(*peerMedia);
        TEndpoint local = options.bind ? *options.bind
                                       : *NumericEndpoint(peerMedia->Ipv6() ? "::" : "0.0.0.0", 0);
        if (local.Ipv6() != peerMedia->Ipv6())
            throw std::runtime_error("--bind " + local.AddressText() +
                                     " is not of the invitation's address family");
        sockets.emplace(BindPair(local));
    }
    result.local = sockets->media.Local().Text();
    result.secured = invitation.Secured();
    result.codecId = invitation.codecId;
    result.frameMs = invitation.frameMs;

    TRtpSessionConfig config;
    config.localSsrc = listener ? invitation.ssrc : invitation.peerSsrc;
    config.remoteSsrc = listener ? invitation.peerSsrc : invitation.ssrc;
    config.codecId = invitation.codecId;
    config.frameMs = invitation.frameMs;
    // Random starting points, so that a stream's numbers tell nothing of
    // the call's age and known plaintext does not line up across calls.
    config.firstSequence = static_cast<std::uint16_t>(RandomWord());
    config.firstTimestamp = RandomWord();
    config.rtcpSeed = RandomWord();
    if (invitation.Secured()) {
        config.sendKey = (listener ? invitation.crypto : invitation.peerCrypto)->key;
        config.receiveKey = (listener ? invitation.peerCrypto : invitation.crypto)->key;
    }
    say(invitation.Secured() ? "protection: SRTP " + std::string(kSrtpSuite)
                             : std::string("protection: plain RTP (--plain-rtp): the media are "
                                           "neither encrypted nor authenticated"));
    CRtpSession session(config);
    CSocketTransport transport(session, sockets->media);
    if (peerMedia) transport.SetPeer(*peerMedia);

    std::vector<std::uint8_t> buffer;
    TEndpoint from;
    // Whether a datagram on a socket may go to the session: once the peer is
    // known, only from it.
    const auto fromPeer = [&from](const std::optional<TEndpoint>& peer) {
        return !peer || *peer == from;
    };

    // The listener's call starts with the first packet its session accepts.
    std::optional<TPacket> first;
    if (listener) {
        say("waiting for the other side");
        const auto waitStart = std::chrono::steady_clock::now();
        while (!first) {
            if (options.call.stop && options.call.stop->load()) break;
            const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - waitStart)
                                    .count();
            if (waited >= options.answerTimeoutMs) break;
            if (!WaitReadable(*sockets, 50).media) continue;
            for (int i = 0; i < kDrainAtOnce && !first; ++i) {
                const auto got = sockets->media.Receive(buffer, from);
                if (got == CUdpSocket::EReceive::Nothing) break;
                if (got == CUdpSocket::EReceive::Oversized) {
                    ++result.oversized;
                    continue;
                }
                if (auto frame = session.UnpackFrame(0, buffer)) {
                    peerMedia = from;
                    transport.SetPeer(from);
                    first = TPacket{frame->sequence, 0, 0, std::move(frame->payload)};
                }
            }
        }
        if (!first) {
            result.endedBy = options.call.stop && options.call.stop->load() ? ERemoteEnd::Interrupt
                                                                            : ERemoteEnd::Silence;
            result.rtp = session.Figures();
            result.residentKbEnd = ProcessMemory().residentKb;
            result.peakKb = ProcessMemory().peakKb;
            result.canUnload = library.CanUnloadNow() == S_OK;
            return result;
        }
        result.peer = peerMedia->Text();
        say("the other side is at " + peerMedia->Text());
        // Its RTCP is on the port after its media, as ours is, until a
        // report it sends tells otherwise.
        if (peerMedia->Port() < 65535) peerControl = PortAfter(*peerMedia);
    } else {
        result.peer = peerMedia->Text();
    }

    // The party: simulated devices (as a simulated call's B, by device id)
    // or live the backend's default ones (as a live call's A), on the real
    // clock either way.
    TCallOptions partyOptions = options.call;
    partyOptions.codecId = invitation.codecId;
    partyOptions.frameMs = static_cast<std::int32_t>(invitation.frameMs);
    partyOptions.live = true;
    const bool real = options.call.live;
    const int index = real ? 0 : 1;
    TTalker talker;
    if (real) {
        talker.rateHz = kEngineRateHz;
        talker.channels = 1;
    } else {
        talker = LoadTalker(partyOptions.talkers[1]);
    }

    host::RemoveAllAudioEndpoints();
    std::uint64_t startMs = 0;
    bool goodbyeHeard = false;
    {
        CParty party(index, partyOptions, library, std::move(talker));
        party.OpenRecordings();
        party.AddEndpoints();
        startMs = host::ClockNowMs();
        party.SetStart(startMs);
        try {
            party.Start(&transport);
            if (real) startMs = party.AwaitFirstFrame(options.call.stop);
        } catch (...) {
            party.Stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            host::WaitForWorkItems();
            party.Release();
            host::RemoveAllAudioEndpoints();
            throw;
        }
        // The wall clock at the call's zero, not now: the start and the
        // first frame's wait lie between, and two reports are laid side by
        // side by this instant.
        result.wallClockStartUnixMs = UnixMsNow() - (host::ClockNowMs() - startMs);
        // Once the party runs: what the component and its threads take to
        // start is not the call's growth.
        result.residentKbStart = ProcessMemory().residentKb;
        const auto callMs = [&startMs] { return host::ClockNowMs() - startMs; };
        if (first) {
            party.Receive(*first);
            ++result.packetsPut;
            result.mediaReceived = true;
        }
        std::uint64_t lastAcceptedMs = 0;
        std::uint64_t harvestedAt = 0, sampledAt = 0;

        const auto drainMedia = [&] {
            for (int i = 0; i < kDrainAtOnce; ++i) {
                const auto got = sockets->media.Receive(buffer, from);
                if (got == CUdpSocket::EReceive::Nothing) return;
                if (got == CUdpSocket::EReceive::Oversized) {
                    ++result.oversized;
                    continue;
                }
                if (!fromPeer(peerMedia)) {
                    ++result.wrongSource;
                    continue;
                }
                const std::uint64_t now = callMs();
                auto frame = session.UnpackFrame(now, buffer);
                if (!frame) continue;
                // The network part is not known on this side: the packet's
                // send time is the other process's (see the report's latency).
                TPacket packet{frame->sequence, now, now, std::move(frame->payload)};
                party.Receive(packet);
                ++result.packetsPut;
                result.mediaReceived = true;
                lastAcceptedMs = now;
            }
        };
        const auto drainControl = [&] {
            for (int i = 0; i < kDrainAtOnce; ++i) {
                const auto got = sockets->control.Receive(buffer, from);
                if (got == CUdpSocket::EReceive::Nothing) return;
                if (got == CUdpSocket::EReceive::Oversized) {
                    ++result.controlOversized;
                    continue;
                }
                // Before its first report the peer's RTCP port is not known,
                // but its host is.
                if (!fromPeer(controlSource) ||
                    (!controlSource && from.AddressText() != peerMedia->AddressText())) {
                    ++result.controlWrongSource;
                    continue;
                }
                const bool taken = session.TakeRtcp(callMs(), SystemNtpTime(), buffer);
                // Only a goodbye that authenticated and came with the peer's
                // own report ends the call.
                if (session.GoodbyeHeard()) goodbyeHeard = true;
                // Ours go where the peer's came from, once one was accepted.
                if (!controlSource && (goodbyeHeard || taken)) peerControl = controlSource = from;
            }
        };

        for (;;) {
            const std::uint64_t now = callMs();
            if (options.call.stop && options.call.stop->load()) {
                result.endedBy = ERemoteEnd::Interrupt;
                break;
            }
            if (goodbyeHeard) {
                result.endedBy = ERemoteEnd::Goodbye;
                break;
            }
            if (now >= options.call.durationMs) {
                result.endedBy = ERemoteEnd::Duration;
                break;
            }
            // Silence: none accepted for the timeout once media flowed, or
            // none at all within it from the start.
            const std::uint64_t quietSince = result.mediaReceived ? lastAcceptedMs : 0;
            if (now - std::min(now, quietSince) >= options.silenceTimeoutMs) {
                result.endedBy = ERemoteEnd::Silence;
                break;
            }
            const std::uint64_t nextHarvest = (now / kHarvestMs + 1) * kHarvestMs;
            // A report needs somewhere to go (none only for a peer on the
            // last port, whose RTCP port is not known until it reports).
            const std::uint64_t due =
                peerControl ? std::min(nextHarvest, session.NextRtcpMs()) : nextHarvest;
            const int waitMs =
                static_cast<int>(std::min<std::uint64_t>(due - std::min(due, now), kHarvestMs));
            const TReadable readable = WaitReadable(*sockets, waitMs);
            if (readable.media) drainMedia();
            if (readable.control) drainControl();
            const std::uint64_t at = callMs();
            if (at >= harvestedAt + kHarvestMs) {
                party.Harvest(std::min<std::uint64_t>(at, options.call.durationMs));
                harvestedAt = at - at % kHarvestMs;
            }
            if (at >= sampledAt + kSampleMs) {
                party.SampleReference(at);
                sampledAt = at - at % kSampleMs;
            }
            if (peerControl && at >= session.NextRtcpMs()) {
                const std::vector<std::uint8_t> report = session.MakeRtcp(at, SystemNtpTime());
                if (!report.empty() && !sockets->control.SendTo(report, *peerControl))
                    ++result.sendFailures;
            }
        }
        result.durationMs = std::min<std::uint64_t>(callMs(), options.call.durationMs);

        // The end: no more media, the goodbye, then the party's own close.
        party.Stop();
        transport.Close();
        if (peerControl) {
            const std::vector<std::uint8_t> bye =
                session.MakeRtcp(callMs(), SystemNtpTime(), /*goodbye=*/true);
            result.goodbyeSent = !bye.empty() && sockets->control.SendTo(bye, *peerControl);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        host::WaitForWorkItems();
        party.Harvest(result.durationMs);
        party.FinishDeviceChanges(result.durationMs);
        party.CommitRecordings();
        party.CollectActivity();
        party.FinishMeasures(static_cast<std::uint32_t>(result.durationMs));
        TPartyResult& near = party.Result();
        if (real) {
            near.echo.farSingleTalkNeededMs = kFarSingleTalkNeededMs;
            near.echo.erleReason = "the loudspeaker is a real one, not recorded";
            near.echo.doubleTalkReason = near.echo.erleReason;
        } else {
            near.echo = party.MeasuredEcho();
        }
        near.erleDb = near.echo.erleDb;
        result.playout = party.PlayoutStatistics();
        result.playoutMs = party.PlayoutHeldMs();
        result.captureMs = party.Latency().CaptureMs();
        result.renderQueueMs = party.Latency().RenderQueueMs();
        result.cancellerMs =
            CancellerDelayMs(near.micRaw, near.micClean, kEngineRateHz, 2.0 * invitation.frameMs);
        result.sendConvertersMs = party.SendFilterMs();
        result.receiveConvertersMs = party.ReceiveFilterMs();
        const std::u16string errors = party.Errors();
        if (!errors.empty())
            say("the component said: " + std::string(errors.begin(), errors.end()));
        party.Release();
        result.party = std::move(near);
    }
    host::RemoveAllAudioEndpoints();
    result.goodbyeReceived = goodbyeHeard;
    result.rtp = session.Figures();
    result.framesBeforePeer = transport.BeforePeer();
    result.sendFailures += transport.Failures();

    // The party's files, under names of their own: one party per folder.
    if (!options.call.wavFolder.empty()) {
        const std::string stem = std::string(index == 0 ? "A" : "B");
        for (const char* name : {"loudspeaker.wav", "microphone_clean.wav"}) {
            const std::filesystem::path folder(options.call.wavFolder);
            const std::filesystem::path made = folder / (stem + "_" + name);
            if (!std::filesystem::exists(made)) continue;
            std::filesystem::rename(made, folder / name);
            result.recordings.emplace_back(name);
        }
    }
    const TProcessMemory memory = ProcessMemory();
    result.residentKbEnd = memory.residentKb;
    result.peakKb = memory.peakKb;
    result.canUnload = library.CanUnloadNow() == S_OK;
    return result;
}

}  // namespace tonvel::tool
