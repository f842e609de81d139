// Cost of tracing on paths that run per received frame: one CTraceScope, and
// one TraceLine with a %ld argument, each with no sink installed and with a
// sink that does nothing. "allocs" counts heap blocks taken per operation,
// whether through operator new or through the platform's string allocator.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <tonvel/client.h>

#include "diag/trace.h"
#include "diag/trace_sink.h"

// Counting malloc itself catches both operator new and the platform strings,
// which are allocated in the platform library with malloc; the definitions
// below take the place of the C library's for the whole process.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
}

namespace {
std::atomic<std::uint64_t> gAllocations{0};
}

extern "C" {
__attribute__((visibility("default"))) void* malloc(std::size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
__attribute__((visibility("default"))) void* calloc(std::size_t count, std::size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
__attribute__((visibility("default"))) void* realloc(void* block, std::size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(block, size);
}
}

namespace {

using namespace NativeAudio::Diag;

class TTrivialSink final
    : public tonvel::client::InspectableImplements<TTrivialSink, NativeAudio::ITraceSink> {
public:
    HRESULT EnterThread() override { return S_OK; }
    HRESULT LeaveThread() override { return S_OK; }
    HRESULT Indent() override { return S_OK; }
    HRESULT Unindent() override { return S_OK; }
    HRESULT Write(HSTRING, std::int32_t, std::int32_t) override { return S_OK; }
};

// Installs the trivial sink for the benchmark's life when `withSink`.
class TSinkInstalled {
public:
    explicit TSinkInstalled(bool withSink) {
        if (withSink) {
            sink_ = tonvel::client::Make<TTrivialSink>();
            InstallTraceSink(sink_.Get());
        }
    }
    ~TSinkInstalled() { InstallTraceSink(nullptr); }
    TSinkInstalled(const TSinkInstalled&) = delete;
    TSinkInstalled& operator=(const TSinkInstalled&) = delete;

private:
    tonvel::ComPtr<TTrivialSink> sink_;
};

void CountAllocations(benchmark::State& state, std::uint64_t before) {
    state.counters["allocs"] = benchmark::Counter(
        static_cast<double>(gAllocations.load(std::memory_order_relaxed) - before),
        benchmark::Counter::kAvgIterations);
}

void BM_Scope(benchmark::State& state) {
    TSinkInstalled installed(state.range(0) != 0);
    const std::uint64_t before = gAllocations.load(std::memory_order_relaxed);
    for (auto _ : state) {
        CTraceScope scope(u"NativeAudio::Capture::CaptureThread");
        benchmark::ClobberMemory();
    }
    CountAllocations(state, before);
}

void BM_Line(benchmark::State& state) {
    TSinkInstalled installed(state.range(0) != 0);
    std::int32_t value = -2004287484;
    const std::uint64_t before = gAllocations.load(std::memory_order_relaxed);
    for (auto _ : state) {
        benchmark::DoNotOptimize(value);
        TraceLine(u"Capture Device Started(%ld)", value);
    }
    CountAllocations(state, before);
}

}  // namespace

BENCHMARK(BM_Scope)->ArgName("sink")->Arg(0)->Arg(1);
BENCHMARK(BM_Line)->ArgName("sink")->Arg(0)->Arg(1);

BENCHMARK_MAIN();
