// The activation frame: a component library's factories by class id and its
// unload query, over the table of classes the library is built with. Each
// component library compiles its own frame, so two components in one process
// share no factory cache and no object count.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>

#include <tonvel/com_ptr.h>
#include <tonvel/rt_base.h>

namespace NativeAudio::Component {

struct TClassEntry {
    std::u16string_view classId;
    IActivationFactory* (*createFactory)();  // a new factory holding one reference
};

class CActivationFrame {
public:
    // `classes` must outlive the frame (a table with static storage).
    explicit CActivationFrame(std::span<const TClassEntry> classes) noexcept;

    // Exact, case-sensitive lookup; creates the factory once and keeps it, so
    // repeated lookups hand out the same object. An unknown id gives
    // class-not-available and stores nothing.
    HRESULT GetActivationFactory(HSTRING classId, IActivationFactory** factory) noexcept;

    // S_OK once no component object is alive (the kept factories are released
    // then); S_FALSE otherwise.
    HRESULT CanUnloadNow() noexcept;

private:
    int Find(std::u16string_view classId) const noexcept;

    std::span<const TClassEntry> classes_;
    std::mutex mutex_;
    // One slot per class; null when the table could not be sized.
    std::unique_ptr<tonvel::ComPtr<IActivationFactory>[]> factories_;
};

}  // namespace NativeAudio::Component

// Defines a component library's two exports over its class table, a constant
// array of TClassEntry: the frame is built on the first call and its kept
// factories go when the library unloads.
#define TONVEL_DEFINE_ACTIVATION_EXPORTS(classTable)                                   \
    namespace {                                                                        \
    ::NativeAudio::Component::CActivationFrame& ActivationFrame() noexcept {           \
        static ::NativeAudio::Component::CActivationFrame frame(classTable);           \
        return frame;                                                                  \
    }                                                                                  \
    }                                                                                  \
    extern "C" __attribute__((visibility("default"))) HRESULT DllGetActivationFactory( \
        HSTRING classId, IActivationFactory** factory) {                               \
        return ActivationFrame().GetActivationFactory(classId, factory);               \
    }                                                                                  \
    extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {      \
        return ActivationFrame().CanUnloadNow();                                       \
    }
