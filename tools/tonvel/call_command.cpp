#include "tools/tonvel/call_command.h"

#include <sched.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "tools/common/command_line.h"
#include "tools/common/output_file.h"
#include "tools/common/tool_error.h"
#include "tools/tonvel/call_audio.h"
#include "tools/tonvel/call_latency.h"
#include "tools/tonvel/call_remote.h"
#include "tools/tonvel/call_report.h"
#include "tools/tonvel/call_simulation.h"
#include "tools/tonvel/component_library.h"
#include "tools/tonvel/devices_command.h"
#include "tools/tonvel/playout_trace.h"

namespace tonvel::tool {

namespace {

// A simulated call's WAV files take 800 bytes per millisecond (both
// loudspeakers at 48 kHz stereo float, both microphones at 8 kHz 16-bit):
// one the folder's disk cannot hold is refused before it starts, not ended
// hours into it. A live call's length is only bounded, so it is not.
void RefuseWavsTheDiskCannotHold(std::uint32_t durationMs, const std::string& folder) {
    constexpr std::uint64_t kWavBytesPerMs = 2 * 48 * 2 * 4 + 2 * 8 * 2;
    struct statvfs disk {};
    if (statvfs(folder.c_str(), &disk) != 0) return;  // the files' own writes will tell
    const std::uint64_t free = std::uint64_t{disk.f_bavail} * disk.f_frsize;
    const std::uint64_t needed = std::uint64_t{durationMs} * kWavBytesPerMs;
    if (needed <= free) return;
    char text[300];
    std::snprintf(text, sizeof text,
                  "the WAV files of a call of %.0f s take %.2f GB, more than the %.2f GB free in "
                  "%s (--no-wav leaves them out)",
                  durationMs / 1000.0, static_cast<double>(needed) / 1e9,
                  static_cast<double>(free) / 1e9, folder.c_str());
    throw std::runtime_error(text);
}

struct TCallArguments {
    TCallOptions call;
    double durationSeconds = 30.0;
    TNetworkModel network;
    bool noEcho = false;
    double noiseDbfs = 0;
    double memoryEverySeconds = 0;
    bool noiseGiven = false;
    bool noWav = false;
    std::string output = "tonvel-call";
    std::string traces[2];  // A to B, B to A
    TBackendOptions backend;
    // --remove-a-mic and the like, seconds into the call: [party][0 mic, 1 speaker].
    double removeSeconds[2][2] = {};
    bool noNewDevice = false;
    // Per party (0: A) and device (0: the microphone, 1: the loudspeaker).
    std::int32_t driftPpm[2][2] = {};
    std::uint32_t deviceJitterMs[2][2] = {};
    std::vector<std::string> stalls[2][2];
    // A call across processes: this process listens or connects.
    struct {
        std::string listen, connect, invitation, bind, talker;
        double silenceTimeoutSeconds = 5, answerTimeoutSeconds = 60;
    } remote;
};

// The devices the call takes away, checked against the call: a removal
// lands inside the call, after its first harvest (the loudspeaker's
// recording is placed on the call's timeline by then), and never on a
// live A's real devices.
void SetDeviceRemovals(const CLI::App& command, TCallArguments& arguments) {
    TCallOptions& options = arguments.call;
    const char* names[2][2] = {{"--remove-a-mic", "--remove-a-speaker"},
                               {"--remove-b-mic", "--remove-b-speaker"}};
    for (int p = 0; p < 2; ++p) {
        TDeviceRemovals& removals = options.deviceRemovals[p];
        removals.newDefaultAppears = !arguments.noNewDevice;
        for (int k = 0; k < 2; ++k) {
            if (command.count(names[p][k]) == 0) continue;
            const double seconds = arguments.removeSeconds[p][k];
            if (!(seconds >= 0.1 && seconds * 1000 < options.durationMs)) {
                char text[200];
                std::snprintf(text, sizeof text,
                              "%s %g: a device is removed from 0.1 s into the call to before "
                              "its end (%.1f s)",
                              names[p][k], seconds, options.durationMs / 1000.0);
                throw CUsageError(text);
            }
            if (options.live && p == 0)
                throw CUsageError(std::string(names[p][k]) +
                                  ": in a live call A's devices are real ones; remove them at "
                                  "the sound server");
            (k == 0 ? removals.removeCaptureAtMs : removals.removeRenderAtMs) =
                static_cast<std::uint32_t>(seconds * 1000 + 0.5);
        }
    }
}

// A device clock's bounds: a thousandth is ten times what a sound card's
// crystal is off; a device packet later than a tenth of a second is a stall.
constexpr std::int32_t kMaxDriftPpm = 10000;
constexpr std::uint32_t kMaxDeviceJitterMs = 100;
constexpr std::uint32_t kMaxStallMs = 10000;

const char* const kDeviceOptionNames[2][2] = {{"a-mic", "a-speaker"}, {"b-mic", "b-speaker"}};

// "AT_S:FOR_MS[:overrun]": a stall `AT_S` seconds into the call, for
// `FOR_MS`; stalls of one device must not overlap, and must start within the
// call.
audio::EndpointStall ParseStall(const std::string& option, const std::string& text,
                                std::uint32_t durationMs) {
    const auto fail = [&](const std::string& why) {
        throw CUsageError(option + " " + text + ": " + why);
    };
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) fail("expected AT_S:FOR_MS or AT_S:FOR_MS:overrun");
    const std::string at = text.substr(0, colon);
    std::string rest = text.substr(colon + 1);
    audio::EndpointStall stall;
    if (const std::size_t second = rest.find(':'); second != std::string::npos) {
        if (rest.substr(second + 1) != "overrun")
            fail("the third field, when given, is \"overrun\"");
        stall.overrun = true;
        rest.resize(second);
    }
    char* end = nullptr;
    const double atSeconds = std::strtod(at.c_str(), &end);
    if (at.empty() || *end != '\0' || !(atSeconds >= 0) ||
        !(atSeconds * 1000 < static_cast<double>(durationMs)))
        fail("the stall starts at a second within the call (0 to its duration)");
    const unsigned long forMs = std::strtoul(rest.c_str(), &end, 10);
    if (rest.empty() || *end != '\0' || rest[0] == '-' || forMs == 0 || forMs > kMaxStallMs)
        fail("a stall lasts 1 to " + std::to_string(kMaxStallMs) + " ms");
    stall.atMs = static_cast<std::uint64_t>(atSeconds * 1000 + 0.5);
    stall.forMs = static_cast<std::uint32_t>(forMs);
    return stall;
}

// The options' device clocks into the call's, checked against each other.
void SetDeviceClocks(TCallArguments& arguments) {
    TCallOptions& options = arguments.call;
    for (int party = 0; party < 2; ++party) {
        for (int device = 0; device < 2; ++device) {
            const std::string name = kDeviceOptionNames[party][device];
            audio::EndpointClock& clock =
                device == 0 ? options.captureClock[party] : options.renderClock[party];
            clock.ratePpm = arguments.driftPpm[party][device];
            clock.jitterMs = arguments.deviceJitterMs[party][device];
            // Each device its own jitter, from the call's seed.
            clock.jitterSeed = options.seed * 4u + static_cast<std::uint32_t>(party * 2 + device);
            clock.stalls.clear();
            for (const std::string& text : arguments.stalls[party][device]) {
                clock.stalls.push_back(ParseStall("--stall-" + name, text, options.durationMs));
                // A loudspeaker that stalls resumes draining: nothing of its
                // own is lost.
                if (device == 1 && clock.stalls.back().overrun)
                    throw CUsageError("--stall-" + name + " " + text +
                                      ": only a microphone overruns");
            }
            std::sort(clock.stalls.begin(), clock.stalls.end(),
                      [](const audio::EndpointStall& x, const audio::EndpointStall& y) {
                          return x.atMs < y.atMs;
                      });
            for (std::size_t i = 1; i < clock.stalls.size(); ++i)
                if (clock.stalls[i - 1].atMs + clock.stalls[i - 1].forMs > clock.stalls[i].atMs)
                    throw CUsageError("--stall-" + name + ": stalls of one device overlap");
            const bool moved = clock.ratePpm != 0 || clock.jitterMs != 0 || !clock.stalls.empty();
            if (options.live && party == 0 && moved)
                throw CUsageError("--drift-" + name + ", --jitter-" + name + ", --stall-" + name +
                                  ": in a live call A's devices are real ones, on their own "
                                  "clocks");
        }
    }
}

// "A's microphone tonvel-call-A-mic went away at 5.00 s: started again on
// tonvel-call-A-mic-2 at 5.02 s (1 attempt); 30 ms without audio, within the
// 1020 ms allowed", or what did not happen.
std::string DeviceChangeLine(const nlohmann::json& c) {
    char text[400];
    const std::string what = c["party"].get<std::string>() + "'s " + c["kind"].get<std::string>() +
                             " " + c["device"].get<std::string>();
    std::snprintf(text, sizeof text, "%s went away at %.2f s", what.c_str(),
                  c["removed_at_ms"].get<double>() / 1000);
    std::string line = text;
    const auto attempts = c["attempts"].get<std::uint32_t>();
    const std::string tries = std::to_string(attempts) + (attempts == 1 ? " attempt" : " attempts");
    if (c["restarted_at_ms"].is_null()) {
        line += ": not started again (" + tries + ")";
    } else {
        std::snprintf(
            text, sizeof text, ": started again on %s at %.2f s (%s)",
            c["new_device"].is_null() ? "the default" : c["new_device"].get<std::string>().c_str(),
            c["restarted_at_ms"].get<double>() / 1000, tries.c_str());
        line += text;
    }
    if (c["gap_ms"].is_null())
        return line + "; gap not measured (" +
               (c["gap_reason"].is_null() ? std::string("no reason given")
                                          : c["gap_reason"].get<std::string>()) +
               ")";
    std::snprintf(text, sizeof text, "; %llu ms without audio",
                  static_cast<unsigned long long>(c["gap_ms"].get<std::uint64_t>()));
    line += text;
    if (c["gap_bound_ms"].is_null()) return line + " (to the call's end)";
    std::snprintf(text, sizeof text, ", %s the %llu ms allowed",
                  c["gap_within_bound"].get<bool>() ? "within" : "beyond",
                  static_cast<unsigned long long>(c["gap_bound_ms"].get<std::uint64_t>()));
    return line + text;
}

// Ctrl-C ends a live call as its duration would: stopped, released, checked
// and written. The handler is taken once; a second Ctrl-C ends the process
// the usual way, should the stop itself hang.
std::atomic<bool> gStopRequested{false};
// A signal handler may only touch an atomic that is lock-free; with a lock inside, the handler
// could wait for the very thread it interrupted.
static_assert(std::atomic<bool>::is_always_lock_free);

// Does nothing beyond the store, because few library calls are allowed in a signal handler.
// Releasing devices and writing files stay on the normal path of RunCall.
extern "C" void RequestStop(int) {
    gStopRequested.store(true);
}

// Holds the SIGINT handler for its own lifetime and puts the earlier one back when destroyed, also
// when an exception unwinds RunCall. It cannot be copied, since the copy's destructor would
// restore the earlier handler too soon.
class CInterruptStops {
public:
    CInterruptStops() {
        struct sigaction action {};
        action.sa_handler = RequestStop;
        sigemptyset(&action.sa_mask);
        // SA_RESETHAND puts the default action back as the first signal is delivered, which is
        // what lets a second Ctrl-C end the process. SA_RESTART is not set, so a blocking system
        // call may return EINTR on the first one.
        action.sa_flags = SA_RESETHAND;
        sigaction(SIGINT, &action, &previous_);
    }
    ~CInterruptStops() { sigaction(SIGINT, &previous_, nullptr); }
    CInterruptStops(const CInterruptStops&) = delete;
    CInterruptStops& operator=(const CInterruptStops&) = delete;

private:
    struct sigaction previous_ {};
};

// Checks the backend options against the kind of call before anything runs.
// A plain call is the deterministic simulation whatever the environment says,
// so $TONVEL_AUDIO_BACKEND is read only for a live one.
void CheckBackend(TCallArguments& arguments) {
    TCallOptions& options = arguments.call;
    const TBackendOptions& backend = arguments.backend;
    if (!options.live) {
        // Naming `simulated` outright is accepted, as it asks for what a plain call does anyway.
        if (backend.backendGiven && backend.backend != "simulated")
            throw CUsageError("--backend " + backend.backend +
                              ": only a live call (--live) uses real devices; a plain call is "
                              "simulated, so that the same options give the same files");
        if (backend.serverGiven)
            throw CUsageError("--server: only a live call (--live) uses a PulseAudio server");
        return;
    }
    if (ChooseBackend(backend, host::AudioBackendKind::PulseAudio) !=
        host::AudioBackendKind::PulseAudio)
        throw CUsageError(
            "a live call takes party A's microphone and loudspeaker from a real backend "
            "(--backend pulse); the simulated backend has no devices of its own");
    // RunCall fills in A's default talker only for a plain call, so a path found here can only
    // have come from the option.
    if (!options.talkers[0].empty())
        throw CUsageError("--talker-a: in a live call A's talker is the one at the microphone");
}

// Beyond ten minutes a delay is no network's, and the sum of the two stays
// well within the arrival times.
void CheckNetwork(const TNetworkModel& network) {
    const struct {
        const char* option;
        std::uint32_t ms;
    } figures[] = {{"--delay", network.delayMs}, {"--jitter", network.jitterMs}};
    for (const auto& [option, ms] : figures)
        if (ms > kLongestNetworkMs)
            throw CUsageError(std::string(option) + " " + std::to_string(ms) + ": at most " +
                              std::to_string(kLongestNetworkMs) + " ms (ten minutes)");
}

// A `tonvel playout` trace as the delay (or loss) of each packet in turn.
std::vector<std::optional<std::uint32_t>> TraceDelays(const std::string& path) {
    // Keeps one entry per trace frame, in order, with an empty one for a loss, because the network
    // matches the k-th packet to the k-th entry. A frame sent at 60 ms that arrived at 105 ms
    // becomes 45. Dropping the losses would shift the later delays onto the wrong packets.
    std::vector<std::optional<std::uint32_t>> delays;
    for (const TTraceFrame& frame : ReadTrace(path)) {
        if (frame.arrivalMs)
            delays.emplace_back(static_cast<std::uint32_t>(*frame.arrivalMs - frame.sendMs));
        else
            delays.emplace_back(std::nullopt);
    }
    return delays;
}

// The talkers the project ships: beside the sources in a build tree, in the
// data folder of an installed prefix.
std::string DefaultTalker(const char* name) {
    // The build tree's copy wins when both exist.
    const std::filesystem::path built = std::filesystem::path(TONVEL_SOURCE_DATA_DIR) / name;
    if (std::filesystem::exists(built)) return built.string();
    char self[4096];
    // readlink does not terminate its result, so one byte is held back for the '\0' written at
    // `n`. On failure it returns -1 and the installed folder is not tried.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        const std::filesystem::path installed =
            std::filesystem::path(self).parent_path() / TONVEL_INSTALLED_DATA_DIR / name;
        if (std::filesystem::exists(installed)) return installed.string();
    }
    // Returned even though neither copy exists; a missing talker is not reported here.
    return built.string();
}

void MakeFolder(const std::string& folder) {
    if (folder.empty()) throw CUsageError("the output folder's name (--output) is empty");
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error || !std::filesystem::is_directory(folder))
        throw std::runtime_error("cannot make the output folder " + folder + ": " +
                                 (error ? error.message() : "it is not a folder"));
    if (access(folder.c_str(), W_OK) != 0)
        throw std::runtime_error("cannot write into the output folder " + folder + ": " +
                                 std::strerror(errno));
}

// "A to B: 500 packets sent, 8 lost (1.6 %), mouth to ear 262 ms (255–270),
// effective loss 2.0 %, MOS 3.05 (R 59.0), last quality 9", with "not
// measured (why)" for a figure that is not. `d` is the direction's summary,
// which holds no logs: the last quality comes from the results.
std::string DirectionLine(const nlohmann::json& d, const TDirectionResult& direction) {
    const auto sent = d["packets_sent"].get<std::uint64_t>();
    const auto lost = d["packets_lost"].get<std::uint64_t>();
    char text[120];
    std::snprintf(text, sizeof text, "%llu packets sent, %llu lost (%.1f %%)",
                  static_cast<unsigned long long>(sent), static_cast<unsigned long long>(lost),
                  sent ? 100.0 * static_cast<double>(lost) / static_cast<double>(sent) : 0.0);
    std::string line = d["name"].get<std::string>() + ": " + text + ", mouth to ear ";
    const auto& mouthToEar = d["mouth_to_ear"];
    if (mouthToEar["median_ms"].is_null())
        line += "not measured (" + mouthToEar["reason"].get<std::string>() + ")";
    else
        line += mouthToEar["median_ms"].dump() + " ms (" + mouthToEar["min_ms"].dump() + "\u2013" +
                mouthToEar["max_ms"].dump() + ")";
    // What the listener lost after the playout, and the conversational
    // quality the delay and that loss give.
    const auto& loss = d["effective_loss"];
    if (loss.is_object() && !loss["percent"].is_null()) {
        std::snprintf(text, sizeof text, ", effective loss %.1f %%", loss["percent"].get<double>());
        line += text;
    }
    const auto& estimate = d["quality_estimate"];
    if (estimate.is_object() && !estimate["mos"].is_null()) {
        std::snprintf(text, sizeof text, ", MOS %.2f (R %.1f)", estimate["mos"].get<double>(),
                      estimate["r"].get<double>());
        line += text;
    } else if (estimate.is_object()) {
        line += ", MOS not estimated (" + estimate["reason"].get<std::string>() + ")";
    }
    return line + ", last quality " +
           (direction.quality.empty() ? std::string("-")
                                      : std::to_string(direction.quality.back().second));
}

// "A to B: SRTP (AES_CM_128_HMAC_SHA1_80): 1458 of 1500 packets accepted,
// loss 2.61 % (network 2.60 %), jitter 7.25 ms (network 7.25 ms), round trip
// 105.2 ms (network 99.7 ms), RTCP 7 sent, 7 received, 0 dropped": what the
// RTP sessions counted beside what the simulated network did.
std::string RtpLine(const nlohmann::json& d) {
    const std::string name = d["name"].get<std::string>();
    const auto& rtp = d["rtp"];
    if (rtp.is_null())
        return name + ": RTP not measured (" +
               (d["rtp_reason"].is_null() ? std::string("no reason given")
                                          : d["rtp_reason"].get<std::string>()) +
               ")";
    const auto figure = [](const nlohmann::json& value, const char* format) {
        if (value.is_null()) return std::string("not measured");
        char text[40];
        std::snprintf(text, sizeof text, format, value.get<double>());
        return std::string(text);
    };
    char text[200];
    std::snprintf(text, sizeof text, ": %llu of %llu packets accepted",
                  static_cast<unsigned long long>(rtp["packets_accepted"].get<std::uint64_t>()),
                  static_cast<unsigned long long>(rtp["packets_sent"].get<std::uint64_t>()));
    std::string line = name + ": " + rtp["protection"].get<std::string>() + text;
    line += ", loss " + figure(rtp["loss_percent"], "%.2f %%") + " (network " +
            figure(rtp["model_loss_percent"], "%.2f %%") + ")";
    line += ", jitter " + figure(rtp["jitter_ms"], "%.2f ms") + " (network " +
            figure(rtp["model_jitter_ms"], "%.2f ms") + ")";
    line += ", round trip " +
            (rtp["round_trip_ms"].is_null() ? std::string("not measured (no report carried one)")
                                            : figure(rtp["round_trip_ms"], "%.1f ms")) +
            " (network " + figure(rtp["model_round_trip_ms"], "%.1f ms") + ")";
    std::snprintf(text, sizeof text, ", RTCP %llu sent, %llu received, %llu dropped",
                  static_cast<unsigned long long>(rtp["rtcp_sent"].get<std::uint64_t>()),
                  static_cast<unsigned long long>(rtp["rtcp_received"].get<std::uint64_t>()),
                  static_cast<unsigned long long>(rtp["drops"]["total"].get<std::uint64_t>()));
    line += text;
    // The causes, when any.
    std::string causes;
    for (const auto& [cause, count] : rtp["drops"].items()) {
        if (cause == "total" || count.get<std::uint64_t>() == 0) continue;
        std::string readable = cause;
        std::replace(readable.begin(), readable.end(), '_', ' ');
        causes += (causes.empty() ? "" : ", ") + readable + " " + count.dump();
    }
    return causes.empty() ? line : line + " (" + causes + ")";
}

// "A: echo return loss enhancement 35.2 dB after 5.0 s of far-end single talk",
// or "not measured (why)".
std::string CancellerLine(const nlohmann::json& c) {
    const auto neededMs = c["startup"]["far_single_talk_needed_ms"].get<double>();
    std::string line = c["party"].get<std::string>() + ": echo return loss enhancement ";
    if (c["erle_db"].is_null())
        return line + "not measured (" + c["erle_reason"].get<std::string>() + ")";
    char text[120];
    std::snprintf(text, sizeof text, "%.1f dB after %.1f s of far-end single talk",
                  c["erle_db"].get<double>(), neededMs / 1000);
    return line + text;
}

// On the virtual clock the call's threads take turns: the runner releases one
// wait at a time and waits for quiet before the next. A second core adds
// nothing but wake-ups that cross cores, which cost the call more than half
// its time, so a simulated call keeps its threads (those it starts after
// this inherit it) to the core it started on, within whatever cores it was
// given. Failing that, it runs as it is.
void KeepToOneCore() {
    const int core = sched_getcpu();
    if (core < 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    sched_setaffinity(0, sizeof set, &set);
}

// The options only a call in one process has, which a call across
// processes refuses rather than ignores.
const char* const kOneProcessOptions[] = {"--talker-a",     "--talker-b",
                                          "--delay",        "--jitter",
                                          "--loss",         "--burst",
                                          "--reorder",      "--trace-ab",
                                          "--trace-ba",     "--realtime",
                                          "--memory-every", "--no-new-device",
                                          "--remove-a-mic", "--remove-a-speaker",
                                          "--remove-b-mic", "--remove-b-speaker"};

// "LINE" lines of a call across processes, and its exit status: 0 for a
// call that carried media both ways and ended as a call ends (its
// duration, the other side's goodbye, Ctrl-C), 1 otherwise.
int RunRemoteCall(const CLI::App& command, TCallArguments& arguments) {
    auto& remote = arguments.remote;
    TRemoteCallOptions options;
    TCallOptions& call = options.call;
    call = arguments.call;
    const bool listening = !remote.listen.empty();
    if (listening == (command.count("--connect") != 0))
        throw CUsageError("--listen ADDR:PORT or --connect FILE, one of the two");
    for (const char* name : kOneProcessOptions)
        if (command.count(name) != 0)
            throw CUsageError(std::string(name) +
                              ": only a call in one process has it; across processes each side "
                              "runs its own party (--talker for its talker)");
    if (listening) {
        options.listen = ParseEndpoint(remote.listen);
        if (!options.listen)
            throw CUsageError("--listen " + remote.listen +
                              ": a numeric address and a port, ADDR:PORT or [IPV6]:PORT (port 0: "
                              "a free pair)");
        // The invitation names the address: the other side needs one to send to.
        if (const std::string address = options.listen->AddressText();
            address == "0.0.0.0" || address == "::")
            throw CUsageError("--listen " + remote.listen +
                              ": a specific address, the one the other side is to send to");
        if (command.count("--bind") != 0)
            throw CUsageError("--bind: the listener binds the --listen address");
        options.invitationFile = remote.invitation;
    } else {
        options.connectFrom = remote.connect;
        if (command.count("--invitation") != 0)
            throw CUsageError("--invitation: the connecting side reads its invitation (--connect)");
        if (command.count("--codec") != 0)
            throw CUsageError("--codec: the connecting side takes the invitation's codec");
        if (command.count("--bind") != 0) {
            options.bind = NumericEndpoint(remote.bind, 0);
            if (!options.bind)
                throw CUsageError("--bind " + remote.bind + ": a numeric IPv4 or IPv6 address");
        }
    }
    options.plainRtp = call.plainRtp;
    for (const auto& [name, seconds, ms] :
         {std::tuple{"--silence-timeout", remote.silenceTimeoutSeconds, &options.silenceTimeoutMs},
          std::tuple{"--answer-timeout", remote.answerTimeoutSeconds, &options.answerTimeoutMs}}) {
        if (!(seconds >= 0.1 && seconds <= 3600)) {
            char text[120];
            std::snprintf(text, sizeof text, "%s %g: from 0.1 s to an hour", name, seconds);
            throw CUsageError(text);
        }
        *ms = static_cast<std::uint32_t>(seconds * 1000 + 0.5);
    }
    if (!(arguments.durationSeconds * 1000 >= call.frameMs &&
          arguments.durationSeconds <= 24 * 3600)) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "--duration %g: a call lasts at least one %d ms frame and at most a day",
                      arguments.durationSeconds, call.frameMs);
        throw CUsageError(text);
    }
    call.durationMs = static_cast<std::uint32_t>(arguments.durationSeconds * 1000 + 0.5);
    call.echoPath = !arguments.noEcho;
    if (arguments.noiseGiven) call.noiseDbfs = arguments.noiseDbfs;
    if (call.live) {
        if (!remote.talker.empty())
            throw CUsageError("--talker: in a live call the talker is the one at the microphone");
    } else {
        call.talkers[1] = remote.talker.empty()
                              ? DefaultTalker(listening ? "talker_a_16k.wav" : "talker_b_16k.wav")
                              : remote.talker;
    }
    CheckBackend(arguments);
    gStopRequested.store(false);
    call.stop = &gStopRequested;
    CInterruptStops interruptStops;
    if (call.live) UseBackend(host::AudioBackendKind::PulseAudio, arguments.backend.server);
    MakeFolder(arguments.output);
    if (!arguments.noWav) call.wavFolder = arguments.output;
    auto library = LoadComponent();
    const auto say = [&command](const std::string& line) { Report(command, line); };
    const TRemoteCallResult result = tonvel::tool::RunRemoteCall(options, *library, say);
    WriteRemoteReport(arguments.output, RemoteReportJson(result));

    const TRtpFigures& rtp = result.rtp;
    char text[300];
    std::snprintf(
        text, sizeof text,
        "received %llu packets (%lld lost, jitter %.1f ms, %llu dropped), sent %llu; "
        "ended by %s after %.1f s",
        static_cast<unsigned long long>(rtp.packetsAccepted),
        static_cast<long long>(rtp.cumulativeLost), rtp.jitterMs,
        static_cast<unsigned long long>(rtp.drops.Total() + result.oversized + result.wrongSource +
                                        result.controlOversized + result.controlWrongSource),
        static_cast<unsigned long long>(rtp.packetsSent), RemoteEndName(result.endedBy),
        static_cast<double>(result.durationMs) / 1000.0);
    say(text);
    if (rtp.remote) {
        std::snprintf(
            text, sizeof text,
            "the other side saw of ours: %.1f %% lost (%d in all), jitter %.1f ms, "
            "round trip %s",
            rtp.remote->fractionLostPercent, rtp.remote->cumulativeLost, rtp.remote->jitterMs,
            rtp.roundTripMs ? (std::to_string(std::lround(*rtp.roundTripMs)) + " ms").c_str()
                            : "not measured (no sender report of ours answered)");
        say(text);
    } else {
        say("the other side's view of ours: not measured (no report about it arrived)");
    }
    say(result.secured ? "protection: SRTP " + std::string(kSrtpSuite)
                       : std::string("protection: plain RTP (--plain-rtp)"));
    say("report in " + (std::filesystem::path(arguments.output) / "report.json").string());
    if (!result.mediaReceived) {
        say(result.peer.empty() && listening ? "error: no packet from the other side arrived"
                                             : "error: no packet from the other side was accepted");
        return kExitFailure;
    }
    if (rtp.packetsSent == 0) {
        say("error: no packet was sent to the other side");
        return kExitFailure;
    }
    if (result.endedBy == ERemoteEnd::Silence) {
        std::snprintf(text, sizeof text, "error: the other side fell silent for %.1f s",
                      result.silenceTimeoutMs / 1000.0);
        say(text);
        return kExitFailure;
    }
    if (!result.canUnload) {
        say("error: the component still holds objects after the call");
        return kExitFailure;
    }
    return kExitSuccess;
}

int RunCall(const CLI::App& command, TCallArguments& arguments) {
    if (command.count("--listen") != 0 || command.count("--connect") != 0)
        return RunRemoteCall(command, arguments);
    for (const char* name :
         {"--invitation", "--bind", "--talker", "--silence-timeout", "--answer-timeout"})
        if (command.count(name) != 0)
            throw CUsageError(std::string(name) +
                              ": only a call across processes (--listen, --connect) has it");
    TCallOptions& options = arguments.call;
    // Written so that a NaN fails it too. A call shorter than one frame
    // sends nothing.
    if (!(arguments.durationSeconds * 1000 >= options.frameMs &&
          arguments.durationSeconds <= 24 * 3600)) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "--duration %g: a call lasts at least one %d ms frame and at most a day",
                      arguments.durationSeconds, options.frameMs);
        throw CUsageError(text);
    }
    CheckNetwork(arguments.network);
    options.durationMs = static_cast<std::uint32_t>(arguments.durationSeconds * 1000 + 0.5);
    options.network[0] = options.network[1] = arguments.network;
    for (int d = 0; d < 2; ++d)
        if (!arguments.traces[d].empty())
            options.network[d].traceDelaysMs = TraceDelays(arguments.traces[d]);
    if (command.count("--memory-every") != 0) {
        // Checked here rather than by CLI11, whose errors leave a hidden
        // option unnamed. Written so that a NaN fails it too.
        if (!(arguments.memoryEverySeconds >= 0.001 && arguments.memoryEverySeconds <= 24 * 3600)) {
            char text[160];
            std::snprintf(text, sizeof text, "--memory-every %g: from 0.001 s to a day",
                          arguments.memoryEverySeconds);
            throw CUsageError(text);
        }
        if (options.live)
            throw CUsageError("--memory-every: the memory is read on the virtual clock only");
        options.memoryEveryMs =
            static_cast<std::uint32_t>(arguments.memoryEverySeconds * 1000 + 0.5);
    }
    SetDeviceRemovals(command, arguments);
    options.echoPath = !arguments.noEcho;
    SetDeviceClocks(arguments);
    if (arguments.noiseGiven) options.noiseDbfs = arguments.noiseDbfs;
    CheckBackend(arguments);
    if (options.talkers[0].empty() && !options.live)
        options.talkers[0] = DefaultTalker("talker_a_16k.wav");
    if (options.talkers[1].empty()) options.talkers[1] = DefaultTalker("talker_b_16k.wav");
    options.progress = isatty(STDERR_FILENO) != 0;
    std::optional<CInterruptStops> interruptStops;
    if (options.live) {
        gStopRequested.store(false);
        options.stop = &gStopRequested;
        interruptStops.emplace();
        // Before the output folder, so that a server that does not answer
        // leaves nothing behind.
        UseBackend(host::AudioBackendKind::PulseAudio, arguments.backend.server);
    }
    MakeFolder(arguments.output);

    // The WAV files are written as the call goes.
    const std::filesystem::path folder(arguments.output);
    if (!arguments.noWav) {
        options.wavFolder = folder.string();
        if (!options.live) RefuseWavsTheDiskCannotHold(options.durationMs, folder.string());
    }
    if (!options.live) KeepToOneCore();
    auto library = LoadComponent();
    const TCallResult result = tonvel::tool::RunCall(options, *library);

    // An hour's report is tens of megabytes of text: both files are written
    // as they are made, under their temporary names, and renamed only once
    // both are whole, so that a write that fails leaves neither.
    const nlohmann::json report = ReportSummary(options, result);
    COutputFile jsonFile((folder / "report.json").string(), {});
    COutputFile htmlFile((folder / "report.html").string(), {});
    WriteReportJson([&](std::string_view text) { jsonFile.Write(text.data(), text.size()); },
                    report, result);
    WriteReportHtml([&](std::string_view text) { htmlFile.Write(text.data(), text.size()); },
                    report, result, !arguments.noWav);
    jsonFile.Commit();
    htmlFile.Commit();

    // A trace shorter than the call starts over, which its figures alone
    // would not tell.
    for (const auto& d : report["directions"]) {
        const auto& model = d["network_model"];
        if (!model["trace"].get<bool>()) continue;
        const auto startsOver = model["starts_over"].get<std::uint64_t>();
        if (startsOver == 0) continue;
        char text[200];
        std::snprintf(text, sizeof text,
                      "the trace %s (%llu frames, %.1f s) is shorter than the call's %llu "
                      "packets: it starts over %s",
                      d["name"].get<std::string>().c_str(),
                      static_cast<unsigned long long>(model["frames"].get<std::uint64_t>()),
                      model["duration_ms"].get<double>() / 1000,
                      static_cast<unsigned long long>(d["packets_sent"].get<std::uint64_t>()),
                      startsOver == 1 ? "once" : (std::to_string(startsOver) + " times").c_str());
        Report(command, text);
    }
    for (int d = 0; d < 2; ++d)
        Report(command, DirectionLine(report["directions"][static_cast<std::size_t>(d)],
                                      result.directions[d]));
    for (const auto& d : report["directions"]) Report(command, RtpLine(d));
    for (const auto& c : report["cancellers"]) Report(command, CancellerLine(c));
    for (const auto& d : report["directions"])
        Report(command, d["name"].get<std::string>() + ": " + LatencyLine(d["latency_budget"]));
    if (report.contains("device_changes"))
        for (const auto& c : report["device_changes"]) Report(command, DeviceChangeLine(c));
    if (result.stoppedEarly) {
        char text[64];
        std::snprintf(text, sizeof text, "stopped after %.1f s", result.durationMs / 1000.0);
        Report(command, text);
    }
    Report(command, "report in " + (folder / "report.html").string());
    // A direction whose capture encoded nothing carried no call, whatever
    // the network did, nor one whose far loudspeaker carried none of the
    // talker's speech; a call the user ended first is not a failure.
    bool carried = true;
    for (const auto& d : report["directions"]) {
        if (result.stoppedEarly) break;
        const std::string name = d["name"].get<std::string>();
        if (d["packets_sent"].get<std::uint64_t>() == 0) {
            Report(command, "error: " + name +
                                ": no packet was sent (the capture encoded no frame with codec " +
                                std::to_string(options.codecId) + ")");
            carried = false;
        } else if (d["speech_carried"] == false) {
            Report(command,
                   "error: " + name + ": " + d["speech_carried_reason"].get<std::string>());
            carried = false;
        }
    }
    if (!carried) return kExitFailure;
    if (!result.canUnload) {
        Report(command, "error: the component still holds objects after the call");
        return kExitFailure;
    }
    return kExitSuccess;
}

}  // namespace

void AddCallCommand(CLI::App& app, int& exitCode) {
    auto arguments = std::make_shared<TCallArguments>();
    CLI::App* call =
        app.add_subcommand("call",
                           "a call between two parties through the whole engine: simulated, or "
                           "live with you as A (--live)");
    call->footer(
        "The shipped talkers are a 30 s conversation in turns: A alone 0.5-7.7 s, B alone\n"
        "8.8-16.5 s, A alone 17.6-21.1 s, B 22.1-27.6 s and A 25.6-28.8 s, the one stretch of\n"
        "double talk 25.6-27.6 s, then silence. The first two turns give each echo canceller\n"
        "seconds of the far talker alone to converge on. A talker shorter than the call starts\n"
        "over at its end.");
    TCallOptions& o = arguments->call;
    call->add_option("--codec", o.codecId, "4 (G.726), 9, 10 or 11 (SILK 8, 12, 16 kHz)")
        ->check(CLI::IsMember(CodecIds()))
        ->capture_default_str();
    call->add_option("--duration", arguments->durationSeconds, "seconds of call")
        ->check(FiniteNumber())
        ->capture_default_str();
    call->add_option("--talker-a", o.talkers[0],
                     "what A says: a WAV file (default: the shipped talker)")
        ->check(CLI::ExistingFile);
    call->add_option("--talker-b", o.talkers[1],
                     "what B says: a WAV file (default: the shipped talker)")
        ->check(CLI::ExistingFile);
    call->add_option("--delay", arguments->network.delayMs, "one-way network delay, ms")
        ->capture_default_str();
    call->add_option("--jitter", arguments->network.jitterMs,
                     "each packet's delay is the delay plus 0 to this many ms, uniform")
        ->capture_default_str();
    call->add_option("--loss", arguments->network.lossPercent, "packet loss, percent")
        ->check(FiniteNumber())
        ->check(CLI::Range(0.0, 99.0))
        ->capture_default_str();
    call->add_option("--burst", arguments->network.burstPackets,
                     "mean loss burst in packets (1: random loss)")
        ->check(FiniteNumber())
        ->check(CLI::Range(1.0, 100.0))
        ->capture_default_str();
    call->add_flag("--reorder", arguments->network.reorder, "let packets overtake each other");
    call->add_option("--trace-ab", arguments->traces[0],
                     "a network trace (tonvel playout's CSV) for A to B instead of the model")
        ->check(CLI::ExistingFile);
    call->add_option("--trace-ba", arguments->traces[1], "the same for B to A")
        ->check(CLI::ExistingFile);
    call->add_flag("--no-echo", arguments->noEcho,
                   "no acoustic echo from loudspeaker to microphone");
    call->add_option("--echo-delay", o.echoDelayMs, "acoustic echo delay, ms")
        ->check(CLI::Range(20u, 2000u))
        ->capture_default_str();
    call->add_option("--echo-gain", o.echoGainDb, "acoustic echo gain, dB")
        ->check(FiniteNumber())
        ->check(CLI::Range(-60.0, 0.0))
        ->capture_default_str();
    call->add_option("--noise", arguments->noiseDbfs, "microphone noise, dBFS (default: none)")
        ->check(FiniteNumber())
        ->check(CLI::Range(-120.0, 0.0))
        ->each([arguments](const std::string&) { arguments->noiseGiven = true; });
    call->add_option("--seed", o.seed, "seed of the network and the room")->capture_default_str();
    call->add_option("--output", arguments->output, "output folder")->capture_default_str();
    call->add_flag("--realtime", o.realtime, "pace the call against the wall clock");
    call->add_flag("--no-wav", arguments->noWav,
                   "write only the report, no recordings (a long call's WAV files are large)");
    call->add_flag("--plain-rtp", o.plainRtp,
                   "carry the media as plain RTP, not secured (default: SRTP, "
                   "AES_CM_128_HMAC_SHA1_80)");
    call->add_flag("--live", o.live,
                   "a live call: you are A, on the backend's default microphone and "
                   "loudspeaker, on the real clock (Ctrl-C ends it)");
    {
        const char* names[2][2] = {{"--remove-a-mic", "--remove-a-speaker"},
                                   {"--remove-b-mic", "--remove-b-speaker"}};
        const char* what[2][2] = {{"remove A's microphone this many seconds into the call",
                                   "remove A's loudspeaker this many seconds into the call"},
                                  {"the same for B's microphone", "the same for B's loudspeaker"}};
        for (int p = 0; p < 2; ++p)
            for (int k = 0; k < 2; ++k)
                call->add_option(names[p][k], arguments->removeSeconds[p][k], what[p][k])
                    ->check(FiniteNumber());
    }
    call->add_flag("--no-new-device", arguments->noNewDevice,
                   "no new device appears in place of a removed one (the party keeps trying and "
                   "the call goes on one way)");
    // Each device's own clock: its rate off by so many ppm, its packets
    // late by up to so many ms, and the stretches in which it moves nothing.
    for (int party = 0; party < 2; ++party) {
        for (int device = 0; device < 2; ++device) {
            const std::string name = kDeviceOptionNames[party][device];
            const std::string what = std::string(party == 0 ? "A" : "B") + "'s " +
                                     (device == 0 ? "microphone" : "loudspeaker");
            call->add_option("--drift-" + name, arguments->driftPpm[party][device],
                             what + "'s clock off its nominal rate, ppm (whole, +-" +
                                 std::to_string(kMaxDriftPpm) + ")")
                ->check(CLI::Range(-kMaxDriftPpm, kMaxDriftPpm))
                ->capture_default_str();
            call->add_option("--jitter-" + name, arguments->deviceJitterMs[party][device],
                             what + "'s " + (device == 0 ? "packets" : "periods") +
                                 " each up to this many ms late (at most " +
                                 std::to_string(kMaxDeviceJitterMs) + ")")
                ->check(CLI::Range(0u, kMaxDeviceJitterMs))
                ->capture_default_str();
            call->add_option("--stall-" + name, arguments->stalls[party][device],
                             what + " moves nothing from AT_S s into the call for FOR_MS ms" +
                                 (device == 0 ? " (overrun: then drops what came meanwhile)" : "") +
                                 "; repeatable")
                ->type_name(device == 0 ? "AT_S:FOR_MS[:overrun]" : "AT_S:FOR_MS")
                ->expected(1)
                ->take_all();
        }
    }
    // Diagnostics for the soak tests, not shown in the help.
    call->add_option("--memory-every", arguments->memoryEverySeconds,
                     "print the process's memory every so many seconds of call")
        ->group("");
    // A call across processes: each process runs one party.
    auto& remote = arguments->remote;
    call->add_option("--listen", remote.listen,
                     "listen on ADDR:PORT ([IPV6]:PORT; port 0: a free pair) and print the "
                     "invitation for the other side")
        ->group("Across processes");
    call->add_option("--connect", remote.connect,
                     "connect with the invitation in FILE (-: standard input; never on the "
                     "command line, which every local user can read)")
        ->type_name("FILE|-")
        ->group("Across processes");
    call->add_option("--invitation", remote.invitation,
                     "the listener writes its invitation to FILE (readable by its owner only) "
                     "instead of standard output")
        ->type_name("FILE")
        ->group("Across processes");
    call->add_option("--bind", remote.bind,
                     "the connecting side's own address (default: any, of the invitation's family)")
        ->group("Across processes");
    call->add_option("--talker", remote.talker,
                     "what this side says: a WAV file (default: the shipped talker A for the "
                     "listener, B for the connecting side)")
        ->check(CLI::ExistingFile)
        ->group("Across processes");
    call->add_option("--silence-timeout", remote.silenceTimeoutSeconds,
                     "end the call once no packet was accepted for this many seconds (before "
                     "any: from the start)")
        ->check(FiniteNumber())
        ->capture_default_str()
        ->group("Across processes");
    call->add_option("--answer-timeout", remote.answerTimeoutSeconds,
                     "the listener waits this many seconds for the other side's first packet")
        ->check(FiniteNumber())
        ->capture_default_str()
        ->group("Across processes");
    AddBackendOptions(*call, arguments->backend,
                      "A's devices in a live call (default: $TONVEL_AUDIO_BACKEND, else pulse); "
                      "a plain call is always simulated");
    call->callback([call, arguments, &exitCode] {
        exitCode = RunCommand(*call, [&] { return RunCall(*call, *arguments); });
    });
}

}  // namespace tonvel::tool
