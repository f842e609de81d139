// The process-wide registry of echo engines: every engine from Start until
// Cancel, in order of creation. It owns them, so an engine whose canceller was
// dropped without Cancel is still released when the library unloads.
//
// Each engine sits in a slot with its own lock. The feeding calls of one
// canceller (far end on a render thread, near end on a capture thread), the
// reading of its statistics and its Cancel take that lock, so they never
// overlap, and Cancel empties the slot under it: a feeding call that comes
// later finds no engine and does nothing, a reading finds the figures the
// engine had when it went. The registry's own lock guards only its list;
// nothing holds both locks in the other order.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "echo/echo_engine.h"

namespace NativeAudio {

struct TEngineSlot {
    std::mutex lock;
    std::unique_ptr<CEchoEngine> engine;  // empty once cancelled
    TEchoStatistics lastFigures{};        // the engine's, taken as it left the slot
};

class CEchoRegistry {
public:
    // Created on first use; destroyed when the library unloads.
    static CEchoRegistry& Instance();

    CEchoRegistry() = default;
    ~CEchoRegistry();
    CEchoRegistry(const CEchoRegistry&) = delete;
    CEchoRegistry& operator=(const CEchoRegistry&) = delete;

    // Appends a slot holding the engine and returns it.
    std::shared_ptr<TEngineSlot> Add(std::unique_ptr<CEchoEngine> engine);
    // Takes the engine out of its slot, keeping its figures there, and the
    // slot out of the list (the first entry that holds it). Empty when the
    // slot was already cancelled.
    std::unique_ptr<CEchoEngine> Remove(TEngineSlot& slot);

    std::size_t Count();

private:
    std::mutex lock_;
    std::vector<std::shared_ptr<TEngineSlot>> slots_;
};

}  // namespace NativeAudio
