// Fuzz target for the tool's own parsing of what users hand it.
//
// Input: byte 0 picks the parser, the rest is its input. 0: a SILK payload
// stream (2-byte length prefixes); 1: a G.726 payload stream of 80-byte
// frames; 2: a --format string; 3: a WAV file read through libsndfile from
// memory, its header turned into a device format and its data read. Each
// split must cover the stream exactly and stay inside it; a parsed format
// must be one the tool documents and read back the same.
//
// Linked with fuzz/replay_main.cpp it is a plain program that replays a corpus.
#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "tools/common/tool_error.h"
#include "tools/files/device_format.h"
#include "tools/files/payload_stream.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

void CheckSplit(const tonvel::tool::TPayloadStream& split, std::size_t size,
                std::size_t prefixBytes) {
    std::size_t covered = 0;
    for (const tonvel::tool::TPacket& packet : split.packets) {
        Require(packet.offset == covered + prefixBytes);
        Require(packet.offset + packet.length <= size);
        covered = packet.offset + packet.length;
        Require(!packet.truncated || &packet == &split.packets.back());
    }
    // Only a damaged end leaves bytes over: a stray prefix byte.
    Require(covered == size || (!split.damage.empty() && size - covered < 2));
    Require(split.damage.empty() || !split.packets.empty() || size < 2);
}

struct TMemory {
    std::span<const std::uint8_t> bytes;
    sf_count_t at = 0;
};

sf_count_t Length(void* user) {
    return static_cast<sf_count_t>(static_cast<TMemory*>(user)->bytes.size());
}
sf_count_t Seek(sf_count_t offset, int whence, void* user) {
    auto* m = static_cast<TMemory*>(user);
    const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->at : Length(user);
    const sf_count_t to = base + offset;
    if (to < 0 || to > Length(user)) return -1;
    m->at = to;
    return to;
}
sf_count_t Read(void* out, sf_count_t count, void* user) {
    auto* m = static_cast<TMemory*>(user);
    const sf_count_t n = std::min(count, Length(user) - m->at);
    if (n <= 0) return 0;
    std::memcpy(out, m->bytes.data() + m->at, static_cast<std::size_t>(n));
    m->at += n;
    return n;
}
sf_count_t Write(const void*, sf_count_t, void*) {
    return 0;
}
sf_count_t Tell(void* user) {
    return static_cast<TMemory*>(user)->at;
}

void ReadWav(std::span<const std::uint8_t> bytes) {
    SF_VIRTUAL_IO io{&Length, &Seek, &Read, &Write, &Tell};
    TMemory memory{bytes};
    SF_INFO info{};
    SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &memory);
    if (!file) return;
    if (const auto format = tonvel::tool::DeviceFormatOfWav(info)) {
        Require(format->record.Format.nChannels == info.channels);
        Require(format->record.Format.nBlockAlign > 0);
        std::vector<std::uint8_t> block(std::size_t{format->record.Format.nBlockAlign} * 64);
        for (int i = 0; i < 16; ++i)
            if (sf_read_raw(file, block.data(), static_cast<sf_count_t>(block.size())) <= 0) break;
    } else {
        std::vector<short> samples(1024);
        sf_read_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    }
    sf_close(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    switch (data[0] % 4) {
        case 0:
            CheckSplit(tonvel::tool::SplitLengthPrefixed(rest), rest.size(), 2);
            break;
        case 1:
            CheckSplit(tonvel::tool::SplitFixedFrames(rest, 80), rest.size(), 0);
            break;
        case 2: {
            const std::string text(rest.begin(), rest.end());
            try {
                const tonvel::tool::TDeviceFormat format = tonvel::tool::ParseDeviceFormat(text);
                const unsigned long channels = format.record.Format.nChannels;
                Require(channels >= 1 && channels <= tonvel::tool::kMaxDeviceChannels);
                const tonvel::tool::TDeviceFormat again =
                    tonvel::tool::ParseDeviceFormat(tonvel::tool::DescribeDeviceFormat(format));
                Require(tonvel::tool::SameDeviceFormat(format, again));
            } catch (const tonvel::tool::CUsageError&) {
            }
            break;
        }
        default:
            ReadWav(rest);
            break;
    }
    return 0;
}
