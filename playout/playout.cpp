#include "playout/playout.h"

#include <algorithm>
#include <mutex>

#include "diag/trace.h"
#include "platform/rt/boundary.h"

namespace NativeAudio {

Playout::Playout(IPlayoutInstance* listener, IInspectable* context)
    : context_(context), listener_(listener) {}

// The last reference is gone, so no call is inside; the lock keeps every
// touch of the instances under it all the same.
Playout::~Playout() {
    std::lock_guard lock(lock_);
    instances_.clear();
    instance_ = nullptr;
}

HRESULT Playout::ReportQuality(std::int32_t quality) {
    return listener_ ? listener_->ReportQuality(quality) : S_OK;
}

HRESULT Playout::GetStatistics(TPlayoutStatistics* statistics) {
    const Diag::CApplicationCall call;
    if (!statistics) return E_POINTER;
    return tonvel::rt::AbiCall([&] {
        std::lock_guard lock(lock_);
        if (instance_)
            instance_->Statistics(statistics);
        else
            *statistics = cancelled_;
    });
}

void Playout::CreateInstance(std::int32_t sampleRateHz, std::int32_t codecId, bool flag,
                             std::int32_t frameMs) {
    std::lock_guard lock(lock_);
    instances_.reserve(instances_.size() + 1);
    instances_.push_back(std::make_unique<PlayoutInstance>(sampleRateHz, codecId, flag, frameMs));
    instance_ = instances_.back().get();
}

void Playout::Cancel() {
    std::lock_guard lock(lock_);
    if (!instance_) return;
    const auto found = std::find_if(instances_.begin(), instances_.end(),
                                    [this](const auto& held) { return held.get() == instance_; });
    instance_->Statistics(&cancelled_);
    instance_ = nullptr;
    if (found == instances_.end()) return;
    // Out of the list first, so the destructor never runs twice.
    std::unique_ptr<PlayoutInstance> going = std::move(*found);
    instances_.erase(found);
}

void Playout::PutFrame(const std::uint8_t* data, std::uint32_t length, std::uint16_t sequence) {
    std::lock_guard lock(lock_);
    if (instance_) instance_->HandleStreamData(data, length, sequence);
}

bool Playout::GetAudio(std::uint32_t count, std::int16_t* out, std::int32_t* quality) {
    std::lock_guard lock(lock_);
    if (!instance_) {
        std::fill_n(out, count, std::int16_t{0});
        return false;
    }
    return instance_->GetAudio(count, out, quality);
}

}  // namespace NativeAudio
