#include "echo/echo_registry.h"

#include <algorithm>

namespace NativeAudio {

namespace {

// Under the slot's lock.
std::unique_ptr<CEchoEngine> TakeEngine(TEngineSlot& slot) {
    if (slot.engine) slot.lastFigures = slot.engine->Statistics();
    return std::move(slot.engine);
}

}  // namespace

CEchoRegistry& CEchoRegistry::Instance() {
    static CEchoRegistry registry;
    return registry;
}

CEchoRegistry::~CEchoRegistry() {
    // No application call runs at unload; the slot locks are taken anyway so
    // a canceller that outlives the library sees its slot empty.
    for (auto& slot : slots_) {
        std::unique_ptr<CEchoEngine> engine;
        {
            std::lock_guard guard(slot->lock);
            engine = TakeEngine(*slot);
        }
    }
    slots_.clear();
}

std::shared_ptr<TEngineSlot> CEchoRegistry::Add(std::unique_ptr<CEchoEngine> engine) {
    auto slot = std::make_shared<TEngineSlot>();
    slot->engine = std::move(engine);
    std::lock_guard guard(lock_);
    slots_.push_back(slot);
    return slot;
}

std::unique_ptr<CEchoEngine> CEchoRegistry::Remove(TEngineSlot& slot) {
    std::unique_ptr<CEchoEngine> engine;
    {
        // Waits for a feeding call that is inside the engine.
        std::lock_guard guard(slot.lock);
        engine = TakeEngine(slot);
    }
    std::lock_guard guard(lock_);
    const auto found = std::find_if(slots_.begin(), slots_.end(),
                                    [&](const auto& entry) { return entry.get() == &slot; });
    if (found != slots_.end()) slots_.erase(found);
    return engine;
}

std::size_t CEchoRegistry::Count() {
    std::lock_guard guard(lock_);
    return slots_.size();
}

}  // namespace NativeAudio
