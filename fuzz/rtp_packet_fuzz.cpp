// Any bytes as one RTP packet, then as a stream of arrivals for one
// source's statistics. A parse must either refuse or give views that lie
// inside the input and add up to it exactly; the header and payload it
// gives must build into a packet that parses back the same (and, for a
// packet with nothing variable, into the very input). The statistics must
// stay inside what their report fields carry.
//
// The stream: from byte 12 on, every 4 bytes are one arrival: a signed step
// of the sequence number (byte 0), the arrival's lateness in timestamp
// units (byte 1), and, when byte 2 is 255, another source's packet.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tools/rtp/rtp_packet.h"
#include "tools/rtp/rtp_receiver.h"

using namespace tonvel::rtp;

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

bool Inside(std::span<const std::uint8_t> part, const std::uint8_t* data, std::size_t size) {
    return part.empty() || (part.data() >= data && part.data() + part.size() <= data + size);
}

void CheckPacket(const std::uint8_t* data, std::size_t size) {
    const TRtpParse parse = ParseRtpPacket({data, size});
    if (!parse.Ok()) {
        Check(parse.refusal != ERtpRefusal::None);
        return;
    }
    const TRtpView& view = parse.view;
    Check(Inside(view.csrcs, data, size) && Inside(view.extension, data, size) &&
          Inside(view.payload, data, size));
    Check(view.csrcs.size() == std::size_t{view.csrcCount} * 4);
    const std::size_t extension = view.hasExtension ? 4 + view.extension.size() : 0;
    Check(kRtpHeaderBytes + view.csrcs.size() + extension + view.payload.size() +
              view.paddingBytes ==
          size);
    for (std::size_t i = 0; i < view.csrcCount; ++i) (void)RtpCsrc(view, i);

    std::vector<std::uint8_t> rebuilt(kRtpHeaderBytes + view.payload.size());
    Check(BuildRtpPacket(view.header, view.payload, rebuilt) == rebuilt.size());
    const TRtpParse again = ParseRtpPacket(rebuilt);
    Check(again.Ok());
    Check(again.view.header.marker == view.header.marker &&
          again.view.header.payloadType == view.header.payloadType &&
          again.view.header.sequence == view.header.sequence &&
          again.view.header.timestamp == view.header.timestamp &&
          again.view.header.ssrc == view.header.ssrc);
    Check(again.view.payload.size() == view.payload.size());
    if (data[0] == 0x80) {
        Check(rebuilt.size() == size);
        for (std::size_t i = 0; i < size; ++i) Check(rebuilt[i] == data[i]);
    }
}

void CheckStream(const std::uint8_t* data, std::size_t size) {
    CRtpReceiver receiver;
    std::uint16_t sequence = 0;
    std::uint32_t timestamp = 0;
    for (std::size_t at = kRtpHeaderBytes; at + 4 <= size; at += 4) {
        sequence = static_cast<std::uint16_t>(sequence + static_cast<std::int8_t>(data[at]));
        timestamp += 160;
        const TRtpHeader header{false, 0, sequence, timestamp, data[at + 2] == 255 ? 2u : 1u};
        const std::uint32_t highestBefore = receiver.ExtendedHighest();
        const std::int64_t receivedBefore = receiver.Received();
        const bool counted = receiver.OnPacket(timestamp + data[at + 1], header);
        if (counted && receiver.Received() > 1) {
            // Counting a packet adds one, or starts over after a restart.
            Check(receiver.Received() == receivedBefore + 1 || receiver.Received() == 1);
        }
        if (!counted) Check(receiver.Received() == receivedBefore);
        (void)highestBefore;
        Check(receiver.Expected() >= 0);
        Check(receiver.CumulativeLost() >= -0x800000 && receiver.CumulativeLost() <= 0x7fffff);
        // The jitter never exceeds the largest lateness difference, 255.
        Check(receiver.Jitter() <= 255);
        if (data[at + 3] == 0) {
            const TReceptionFigures figures = receiver.MakeReport();
            Check(figures.extendedHighest == receiver.ExtendedHighest());
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CheckPacket(data, size);
    CheckStream(data, size);
    return 0;
}
