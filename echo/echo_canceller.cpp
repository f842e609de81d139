#include "echo/echo_canceller.h"

#include "diag/trace.h"

namespace NativeAudio {

EchoCanceller::~EchoCanceller() {
    Diag::DebuggerLine(u"EchoCanceller desctructed\n");
}

void EchoCanceller::StartEngine() {
    slot_ = CEchoRegistry::Instance().Add(CEchoEngine::Create());
}

void EchoCanceller::Cancel() {
    if (!slot_) return;
    // Destroyed here, outside both locks.
    std::unique_ptr<CEchoEngine> engine = CEchoRegistry::Instance().Remove(*slot_);
}

void EchoCanceller::AddFarEndSamples(std::span<std::int16_t> samples) {
    if (!slot_) return;
    std::lock_guard guard(slot_->lock);
    if (slot_->engine) slot_->engine->FarEndInput(samples);
}

void EchoCanceller::ProcessNearEndFrame(std::span<std::int16_t, CEchoEngine::kFrameSamples> frame) {
    if (!slot_) return;
    std::lock_guard guard(slot_->lock);
    if (slot_->engine) slot_->engine->NearEndFrame(frame);
}

TEchoStatistics EchoCanceller::Statistics() {
    if (!slot_) return {};
    std::lock_guard guard(slot_->lock);
    return slot_->engine ? slot_->engine->Statistics() : slot_->lastFigures;
}

}  // namespace NativeAudio
