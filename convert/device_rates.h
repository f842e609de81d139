// The device rates the converter serves, and how each one reaches 8 kHz and
// back.
#pragma once

#include <cstdint>

namespace NativeAudio {

inline constexpr int32_t kEngineRateHz = 8000;

enum class TFromDevicePath : int32_t {
    Copy,         // already 8 kHz
    Decimate,     // filter, keep every factor-th sample
    Interpolate,  // filter, three-point interpolation at the ratio
    Double,       // zero-stuff to twice the rate, filter, double, interpolate
};

struct TDeviceRate {
    int32_t rateHz;
    TFromDevicePath fromDevice;
    int32_t fromDeviceFilterRateHz;  // the filter row's input rate
    int32_t decimationFactor;        // Decimate
    double interpolationRatio;       // Interpolate, Double: filter rate / 8000
    // To device: 8 kHz is zero-stuffed to this rate, filtered, then
    // interpolated at the device rate.
    int32_t intermediateRateHz;
};

inline constexpr TDeviceRate kDeviceRates[] = {
    {8000, TFromDevicePath::Copy, 8000, 1, 0.0, 16000},
    // No integer multiple of 8 kHz lies near 11025 Hz: the to-device side
    // goes through 32 kHz as 22050 Hz does.
    {11025, TFromDevicePath::Double, 22050, 0, 2.75625, 32000},
    {16000, TFromDevicePath::Decimate, 16000, 2, 0.0, 32000},
    {22050, TFromDevicePath::Interpolate, 22050, 0, 2.75625, 32000},
    {32000, TFromDevicePath::Decimate, 32000, 4, 0.0, 48000},
    {44100, TFromDevicePath::Interpolate, 44100, 0, 5.5125, 48000},
    {48000, TFromDevicePath::Decimate, 48000, 6, 0.0, 96000},
    {88200, TFromDevicePath::Interpolate, 88200, 0, 11.025, 96000},
    {96000, TFromDevicePath::Decimate, 96000, 12, 0.0, 192000},
    {176400, TFromDevicePath::Interpolate, 176400, 0, 22.05, 192000},
    {192000, TFromDevicePath::Decimate, 192000, 24, 0.0, 192000},
};

inline const TDeviceRate* FindDeviceRate(uint32_t rateHz) {
    for (const auto& r : kDeviceRates) {
        if (static_cast<uint32_t>(r.rateHz) == rateHz) return &r;
    }
    return nullptr;
}

}  // namespace NativeAudio
