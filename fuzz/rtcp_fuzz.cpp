// Any bytes as an RTCP compound packet. A parse must either refuse, at an
// offset inside the input, or give reports whose blocks fit the counts the
// format carries; those reports must build back into a compound that parses
// to the same fields. Each block's figures also go through the round trip,
// and the input's first bytes through the report interval, which must stay
// inside its bounds for any members, senders, bandwidth and draw.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tools/rtp/rtcp.h"

using namespace tonvel::rtp;

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

bool SameBlocks(const std::vector<TReportBlock>& a, const std::vector<TReportBlock>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].ssrc != b[i].ssrc || a[i].fractionLost != b[i].fractionLost ||
            a[i].cumulativeLost != b[i].cumulativeLost ||
            a[i].extendedHighest != b[i].extendedHighest || a[i].jitter != b[i].jitter ||
            a[i].lastSr != b[i].lastSr || a[i].delaySinceLastSr != b[i].delaySinceLastSr) {
            return false;
        }
    }
    return true;
}

void CheckCompound(const std::uint8_t* data, std::size_t size) {
    const TRtcpParse parse = ParseRtcpCompound({data, size});
    if (!parse.Ok()) {
        Check(parse.offset < size || (size == 0 && parse.offset == 0));
        return;
    }
    const TRtcpCompound& compound = parse.compound;
    std::vector<std::uint8_t> rebuilt(size + 8);
    std::size_t used = 0;
    for (const TSenderReport& sr : compound.senderReports) {
        Check(sr.blocks.size() <= kRtcpMaxBlocks);
        for (const TReportBlock& block : sr.blocks) {
            Check(block.cumulativeLost >= -0x800000 && block.cumulativeLost <= 0x7fffff);
            (void)RtcpRoundTrip(NtpMiddle(sr.info.ntpTime), block.lastSr, block.delaySinceLastSr);
        }
        const std::size_t bytes = BuildSenderReport(sr, std::span(rebuilt).subspan(used));
        Check(bytes == 28 + sr.blocks.size() * kRtcpBlockBytes);
        used += bytes;
    }
    for (const TReceiverReport& rr : compound.receiverReports) {
        Check(rr.blocks.size() <= kRtcpMaxBlocks);
        for (const TReportBlock& block : rr.blocks) {
            Check(block.cumulativeLost >= -0x800000 && block.cumulativeLost <= 0x7fffff);
        }
        const std::size_t bytes = BuildReceiverReport(rr, std::span(rebuilt).subspan(used));
        Check(bytes == 8 + rr.blocks.size() * kRtcpBlockBytes);
        used += bytes;
    }
    // Rebuilt without extensions, padding or other packets: never longer.
    Check(used <= size);
    rebuilt.resize(used);
    const TRtcpParse again = ParseRtcpCompound(rebuilt);
    // The rebuilt compound puts sender reports first; the parse of it must
    // give back the same reports.
    Check(again.Ok());
    Check(again.compound.otherPackets == 0);
    Check(again.compound.senderReports.size() == compound.senderReports.size());
    Check(again.compound.receiverReports.size() == compound.receiverReports.size());
    for (std::size_t i = 0; i < compound.senderReports.size(); ++i) {
        const TSenderReport& a = compound.senderReports[i];
        const TSenderReport& b = again.compound.senderReports[i];
        Check(a.ssrc == b.ssrc && a.info.ntpTime == b.info.ntpTime &&
              a.info.rtpTimestamp == b.info.rtpTimestamp &&
              a.info.packetCount == b.info.packetCount && a.info.octetCount == b.info.octetCount);
        Check(SameBlocks(a.blocks, b.blocks));
    }
    for (std::size_t i = 0; i < compound.receiverReports.size(); ++i) {
        Check(compound.receiverReports[i].ssrc == again.compound.receiverReports[i].ssrc);
        Check(SameBlocks(compound.receiverReports[i].blocks,
                         again.compound.receiverReports[i].blocks));
    }
}

void CheckInterval(const std::uint8_t* data, std::size_t size) {
    if (size < 8) return;
    TRtcpIntervalInputs inputs;
    inputs.members = 1u + data[0] * 256u + data[1];
    inputs.senders = data[2] % (inputs.members + 1);
    inputs.rtcpBandwidth = data[3] * 100.0;
    inputs.weSent = (data[4] & 1) != 0;
    inputs.initial = (data[4] & 2) != 0;
    inputs.averageRtcpSize = 20.0 + data[5] * 4;
    const double uniform = data[6] / 256.0;
    const double seconds = RtcpInterval(inputs, uniform);
    Check(std::isfinite(seconds));
    const double minimum = (inputs.initial ? kRtcpMinimumSeconds / 2 : kRtcpMinimumSeconds);
    Check(seconds >= 0.5 * minimum / (2.71828 - 1.5) - 1e-9);
    Check(seconds == RtcpInterval(inputs, uniform));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CheckCompound(data, size);
    CheckInterval(data, size);
    return 0;
}
