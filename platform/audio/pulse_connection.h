// One connection to a PulseAudio server: the client library's threaded loop
// and its context. Every use of the library's objects happens with the loop
// locked (PulseLock); waits release the lock while the loop thread works and
// wake when a callback signals.
//
// A connection that fails (the server went away, a refused handshake) stays
// failed: its streams are invalid from then on, and the backend makes a new
// connection for the next activation.
#pragma once

#include <pulse/pulseaudio.h>

#include <atomic>
#include <memory>
#include <string>

#include <tonvel/rt_base.h>

namespace tonvel::audio {

class PulseConnection {
public:
    // Null when the loop cannot be made or the server cannot be reached.
    static std::shared_ptr<PulseConnection> Connect(const std::string& server);
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    pa_context* Context() const { return context_; }
    pa_threaded_mainloop* Loop() const { return loop_; }
    // False once the context has failed or ended; readable without the lock.
    bool Alive() const { return alive_.load(std::memory_order_acquire); }

    // With the lock held: blocks until the callback of `operation` has run
    // (or the connection failed), then releases it. False when it did not
    // complete.
    bool Await(pa_operation* operation);
    // With the lock held: one wait for any callback's signal.
    void Wait() { pa_threaded_mainloop_wait(loop_); }
    void Signal() { pa_threaded_mainloop_signal(loop_, 0); }

private:
    PulseConnection() = default;
    static void OnState(pa_context* context, void* self);

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    std::atomic<bool> alive_{false};
};

// The loop's lock for a scope.
class PulseLock {
public:
    explicit PulseLock(const PulseConnection& connection) : loop_(connection.Loop()) {
        pa_threaded_mainloop_lock(loop_);
    }
    ~PulseLock() { pa_threaded_mainloop_unlock(loop_); }
    PulseLock(const PulseLock&) = delete;
    PulseLock& operator=(const PulseLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

}  // namespace tonvel::audio
