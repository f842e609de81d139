#include "diag/trace_sink.h"

#include <atomic>

namespace NativeAudio::Diag {

namespace {

// Released when the library unloads.
struct TSinkSlot {
    std::atomic<ITraceSink*> sink{nullptr};
    ~TSinkSlot() {
        if (ITraceSink* s = sink.exchange(nullptr)) s->Release();
    }
};

TSinkSlot gSlot;

}  // namespace

ITraceSink* InstalledTraceSink() noexcept { return gSlot.sink.load(std::memory_order_acquire); }

void InstallTraceSink(ITraceSink* sink) noexcept {
    ITraceSink* current = gSlot.sink.load(std::memory_order_acquire);
    if (sink == current) return;
    if (sink) sink->AddRef();
    // Store before releasing, so no tracer can pick up a sink that is gone.
    ITraceSink* previous = gSlot.sink.exchange(sink, std::memory_order_acq_rel);
    if (previous) previous->Release();
}

}  // namespace NativeAudio::Diag
