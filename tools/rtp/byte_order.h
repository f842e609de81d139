// Network byte order into and out of byte arrays. Callers check the room
// first; these only move bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tonvel::rtp {

// Moves unsigned values between integers and big-endian bytes, so the result does not depend on
// the host's byte order or on alignment. 0x01020304 is stored as 01 02 03 04.
inline std::uint16_t Read16(const std::uint8_t* at) noexcept {
    return static_cast<std::uint16_t>(at[0] << 8 | at[1]);
}
inline std::uint32_t Read24(const std::uint8_t* at) noexcept {
    return std::uint32_t{at[0]} << 16 | std::uint32_t{at[1]} << 8 | at[2];
}
// Bytes are widened to unsigned before shifting; as an int, a first byte of 0x80 or more would
// reach the sign bit.
inline std::uint32_t Read32(const std::uint8_t* at) noexcept {
    return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 |
           at[3];
}
inline void Write16(std::uint8_t* at, std::uint16_t value) noexcept {
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value);
}
// Bits 24 to 31 are dropped, so a signed value has to be brought into range and masked first.
inline void Write24(std::uint8_t* at, std::uint32_t value) noexcept {
    at[0] = static_cast<std::uint8_t>(value >> 16);
    at[1] = static_cast<std::uint8_t>(value >> 8);
    at[2] = static_cast<std::uint8_t>(value);
}
inline void Write32(std::uint8_t* at, std::uint32_t value) noexcept {
    Write16(at, static_cast<std::uint16_t>(value >> 16));
    Write16(at + 2, static_cast<std::uint16_t>(value));
}

}  // namespace tonvel::rtp
