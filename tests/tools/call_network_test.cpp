// The call's simulated network, one direction at a time: per model and seed
// what it sends, loses and reorders, that nothing overtakes without
// reordering, that a trace's delays start over when the call outlasts it,
// and that arrivals are 64-bit however long the delay. Then the call's
// transport over it: the sender's sequence numbers, and the next arrival it
// tells the loop, counting the packets not sent yet.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/tonvel/call_network.h"

namespace tonvel::tool {
namespace {

constexpr std::uint32_t kFrameMs = 20;

TNetworkModel Model(std::uint32_t delayMs, std::uint32_t jitterMs, double lossPercent,
                    double burstPackets, bool reorder) {
    TNetworkModel model;
    model.delayMs = delayMs;
    model.jitterMs = jitterMs;
    model.lossPercent = lossPercent;
    model.burstPackets = burstPackets;
    model.reorder = reorder;
    return model;
}

TNetworkModel Trace(std::vector<std::optional<std::uint32_t>> delaysMs) {
    TNetworkModel model;
    model.traceDelaysMs = std::move(delaysMs);
    return model;
}

struct TNetworkCase {
    const char* name;
    TNetworkModel model;
    std::uint32_t seed;
    std::uint32_t packets;  // one each kFrameMs from `firstMs`
    std::uint64_t lost;
    std::uint64_t reordered;
    std::uint64_t firstMs = 0;
};

// The counts pin the seeded draws: the same seed must send the same packets
// at the same times in `tonvel call` and `tonvel playout --generate`.
const TNetworkCase kCases[] = {
    {"the default model", Model(40, 20, 3.0, 2.0, false), 1, 2000, 56, 0},
    {"another seed", Model(40, 20, 3.0, 2.0, false), 7, 2000, 59, 0},
    {"random loss", Model(40, 20, 10.0, 1.0, false), 3, 2000, 206, 0},
    {"long bursts", Model(40, 20, 10.0, 5.0, false), 3, 2000, 164, 0},
    {"no loss, wide jitter in order", Model(40, 200, 0.0, 1.0, false), 5, 2000, 0, 0},
    {"no loss, wide jitter reordered", Model(40, 200, 0.0, 1.0, true), 5, 2000, 0, 1159},
    {"a trace over more packets than it holds", Trace({40, std::nullopt, 60, 20, 30}), 1, 23, 5, 4},
    {"ten minutes of delay and of jitter", Model(600000, 600000, 0.0, 1.0, true), 9, 200, 0, 194,
     std::uint64_t{UINT32_MAX} - 1000},
};

void PrintTo(const TNetworkCase& c, std::ostream* out) {
    *out << c.name;
}

class NetworkDirectionTest : public ::testing::TestWithParam<TNetworkCase> {};

TEST_P(NetworkDirectionTest, SendsLosesAndReordersAsItsModelAndSeedSay) {
    const TNetworkCase& c = GetParam();
    CNetworkDirection network(c.model, c.seed);
    std::vector<std::uint64_t> sentAt;
    for (std::uint32_t k = 0; k < c.packets; ++k) {
        sentAt.push_back(c.firstMs + std::uint64_t{k} * kFrameMs);
        const std::uint8_t payload[2] = {static_cast<std::uint8_t>(k),
                                         static_cast<std::uint8_t>(k >> 8)};
        network.Send(sentAt.back(), payload, sizeof payload);
    }
    const TNetworkLog& log = network.Log();
    EXPECT_EQ(log.sent, c.packets);
    EXPECT_EQ(log.lost, c.lost);
    EXPECT_EQ(log.reordered, c.reordered);
    ASSERT_EQ(log.delaysMs.size(), log.sent - log.lost);
    ASSERT_EQ(network.InFlight(), log.sent - log.lost);
    if (c.model.traceDelaysMs.empty() && c.packets >= 1000) {
        EXPECT_NEAR(static_cast<double>(log.lost) / c.packets, c.model.lossPercent / 100, 0.03);
    }

    // Everything arrives by the end of time, in arrival order, each packet
    // whole and numbered in sending order.
    const std::vector<TPacket> arrived = network.Deliver(UINT64_MAX);
    ASSERT_EQ(arrived.size(), log.sent - log.lost);
    EXPECT_EQ(network.InFlight(), 0u);
    EXPECT_FALSE(network.NextArrivalMs());
    std::vector<std::optional<std::uint64_t>> arrivalBySent(c.packets);
    for (std::size_t i = 0; i < arrived.size(); ++i) {
        const TPacket& packet = arrived[i];
        if (i > 0) {
            EXPECT_GE(packet.arrivalMs, arrived[i - 1].arrivalMs) << "arrival order";
        }
        const std::uint32_t k = packet.payload.at(0) | packet.payload.at(1) << 8;
        ASSERT_LT(k, c.packets);
        EXPECT_EQ(packet.sequence, static_cast<std::uint16_t>(k));
        EXPECT_EQ(packet.sentMs, sentAt[k]);
        EXPECT_FALSE(arrivalBySent[k]) << "packet " << k << " arrived twice";
        arrivalBySent[k] = packet.arrivalMs;
        const std::uint64_t delay = packet.arrivalMs - packet.sentMs;
        if (!c.model.traceDelaysMs.empty()) {
            const auto& entry = c.model.traceDelaysMs[k % c.model.traceDelaysMs.size()];
            ASSERT_TRUE(entry) << "packet " << k << " arrived where the trace loses it";
            EXPECT_EQ(delay, *entry) << "packet " << k;
        } else if (c.model.reorder) {
            EXPECT_GE(delay, c.model.delayMs);
            EXPECT_LE(delay, std::uint64_t{c.model.delayMs} + c.model.jitterMs);
        } else {
            // Held back behind an earlier packet at most, never sooner.
            EXPECT_GE(delay, c.model.delayMs);
        }
    }
    // The log says when each packet that never arrived was sent.
    std::vector<std::uint64_t> lostAt;
    for (std::size_t k = 0; k < arrivalBySent.size(); ++k)
        if (!arrivalBySent[k]) lostAt.push_back(sentAt[k]);
    EXPECT_EQ(log.lostAtMs, lostAt);
    for (std::size_t k = 0; k < arrivalBySent.size(); ++k) {
        if (!c.model.traceDelaysMs.empty()) {
            EXPECT_EQ(arrivalBySent[k].has_value(),
                      c.model.traceDelaysMs[k % c.model.traceDelaysMs.size()].has_value())
                << "packet " << k;
        }
    }
    // Without reordering (a model's own) nothing overtakes: in sending
    // order, the arrivals never go back.
    if (!c.model.reorder && c.model.traceDelaysMs.empty()) {
        std::uint64_t last = 0;
        for (const auto& arrival : arrivalBySent) {
            if (!arrival) continue;
            EXPECT_GE(*arrival, last);
            last = *arrival;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Models, NetworkDirectionTest, ::testing::ValuesIn(kCases),
                         [](const auto& row) {
                             std::string name;
                             for (const char* p = row.param.name; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             return name;
                         });

// Delivery takes only what has arrived: a packet due later stays on the
// way, and the far end of the 64-bit range is no different.
TEST(NetworkDirectionDeliveryTest, TakesWhatHasArrivedByNowAndNoMore) {
    const std::uint64_t start = std::uint64_t{UINT32_MAX} - 5;
    CNetworkDirection network(Model(600000, 600000, 0.0, 1.0, false), 2);
    network.Send(start, nullptr, 0);
    network.Send(start + kFrameMs, nullptr, 0);
    const std::uint64_t first = network.NextArrivalMs().value();
    EXPECT_GE(first, start + 600000);
    EXPECT_LE(first, start + 1200000);
    EXPECT_GT(first, std::uint64_t{UINT32_MAX}) << "an arrival past 32 bits";
    EXPECT_TRUE(network.Deliver(first - 1).empty());
    const std::vector<TPacket> arrived = network.Deliver(first);
    ASSERT_GE(arrived.size(), 1u);
    EXPECT_EQ(arrived[0].sequence, 0);
    EXPECT_EQ(arrived[0].arrivalMs, first);
    EXPECT_EQ(network.InFlight(), 2 - arrived.size());
}

// The transport the call's loop drives: the sender's numbers travel with
// the payload, and the next arrival counts what is not sent yet.
TEST(SimulatedTransportTest, CarriesTheSendersNumbersAndTellsTheNextArrival) {
    CSimulatedTransport transport(Model(40, 0, 0.0, 1.0, false), 1);
    ICallTransport& link = transport;
    EXPECT_EQ(link.NextArrivalMs(100), 140u) << "a packet sent now arrives 40 ms later at least";
    const std::uint8_t payload[3] = {1, 2, 3};
    link.Send(100, 65535, payload, sizeof payload);
    link.Send(120, 0, payload, 1);
    EXPECT_EQ(link.NextArrivalMs(130), 140u);
    EXPECT_TRUE(link.TakeArrivals(139).empty());
    std::vector<TPacket> arrived = link.TakeArrivals(160);
    ASSERT_EQ(arrived.size(), 2u);
    EXPECT_EQ(arrived[0].sequence, 65535);
    EXPECT_EQ(arrived[0].payload, std::vector<std::uint8_t>({1, 2, 3}));
    EXPECT_EQ(arrived[1].sequence, 0) << "the sequence wraps as the sender's does";
    EXPECT_EQ(arrived[1].arrivalMs, 160u);
    EXPECT_EQ(link.Log().sent, 2u);
    EXPECT_EQ(link.InFlight(), 0u);
    EXPECT_EQ(link.KeptBytes(), 2 * sizeof(std::uint32_t));

    // A trace that loses everything: nothing can arrive, ever.
    CSimulatedTransport silent(Trace({std::nullopt}), 1);
    EXPECT_FALSE(silent.NextArrivalMs(0));
    silent.Send(0, 0, payload, 1);
    EXPECT_FALSE(silent.NextArrivalMs(20));
    EXPECT_EQ(silent.Log().lost, 1u);
    // A trace's least delay is its shortest entry.
    CSimulatedTransport traced(Trace({90, std::nullopt, 30}), 1);
    EXPECT_EQ(traced.NextArrivalMs(1000), 1030u);
}

}  // namespace
}  // namespace tonvel::tool
