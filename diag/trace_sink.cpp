#include "diag/trace_sink.h"

#include <atomic>
#include <mutex>

namespace NativeAudio::Diag {

namespace {

// Released when the library unloads.
struct TSinkSlot {
    // Written only under `lock`; read without it only to see whether any sink
    // is there at all.
    std::atomic<ITraceSink*> sink{nullptr};
    std::mutex lock;

    ~TSinkSlot() {
        ITraceSink* last = nullptr;
        {
            std::lock_guard guard(lock);
            last = sink.exchange(nullptr, std::memory_order_relaxed);
        }
        if (last) last->Release();
    }
};

TSinkSlot gSlot;

}  // namespace

ITraceSink* InstalledTraceSink() noexcept {
    return gSlot.sink.load(std::memory_order_acquire);
}

tonvel::ComPtr<ITraceSink> ReferenceTraceSink() noexcept {
    // Tracing without a sink is the common case on per-frame paths; missing a
    // sink that is being installed at this moment is harmless.
    if (!gSlot.sink.load(std::memory_order_relaxed)) return nullptr;
    std::lock_guard guard(gSlot.lock);
    return tonvel::ComPtr<ITraceSink>(gSlot.sink.load(std::memory_order_relaxed));
}

void InstallTraceSink(ITraceSink* sink) noexcept {
    ITraceSink* previous = nullptr;
    {
        std::lock_guard guard(gSlot.lock);
        previous = gSlot.sink.load(std::memory_order_relaxed);
        if (sink == previous) return;
        if (sink) sink->AddRef();
        gSlot.sink.store(sink, std::memory_order_release);
    }
    // Out of the slot, no tracer can take a new reference to it any more.
    if (previous) previous->Release();
}

}  // namespace NativeAudio::Diag
