// The figures a call measures from its recordings, as the results carry them
// to the report. Each figure that could not be measured is empty and has a
// reason; none carries a made-up value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tonvel::tool {

// One second of the talker's speech, matched at the far loudspeaker.
struct TMouthToEarWindow {
    std::uint64_t ms = 0;               // the window's start on the call's timeline
    std::optional<int> delayMs;         // none: its best match fell below the threshold
    std::optional<double> correlation;  // the best match's; none where no lag fitted
};

// Mouth to ear of one direction, per second of its talker's speech.
struct TMouthToEar {
    std::optional<int> medianMs, minMs, maxMs;  // over the measured seconds
    std::size_t secondsMeasured = 0;
    std::size_t secondsWithSpeech = 0;
    // Of those, the seconds the far loudspeaker's recording covers over all
    // the lags searched: one near the end whose speech was not heard may
    // have been on the way when the call ended.
    std::size_t secondsCovered = 0;
    double minCorrelation = 0;  // the threshold the seconds were held to
    // The far loudspeaker played nothing over the seconds the talker spoke
    // (and the lags after them).
    bool farSilent = false;
    std::string reason;                       // why not measured; empty when measured
    std::vector<TMouthToEarWindow> overTime;  // each second with speech
};

// One canceller's echo return loss enhancement, once it had time to adapt.
struct TEchoFigures {
    std::uint32_t farSingleTalkNeededMs = 0;
    std::uint64_t farSingleTalkMs = 0;  // all it had in the call
    std::optional<std::uint64_t> convergedAtMs;
    std::optional<double> erleDb;              // after start-up
    std::string erleReason;                    // why not measured; empty when measured
    std::optional<double> firstSecondsErleDb;  // before it had the time needed
    std::optional<std::uint64_t> timeTo10DbMs, timeTo20DbMs;
    struct TWindow {
        std::uint64_t ms = 0;
        std::optional<double> erleDb;  // none: too little far-end single talk in it
    };
    std::vector<TWindow> overTime;  // 1 s windows
    std::uint64_t doubleTalkMs = 0;
    std::optional<double> nearTalkerKeptDb;
    std::string doubleTalkReason;  // why the near talker's share is not measured
};

}  // namespace tonvel::tool
