/*
 * Builds a connection by starting the loop thread and blocking until the context is ready or has
 * failed, then lets callers wait for single operations. Both waits follow one pattern: test the
 * state with the loop locked, sleep in Wait, and test again once a callback signals. OnState runs
 * on the loop thread and links the two, clearing alive_ and waking the waiters.
 */
#include "platform/audio/pulse_connection.h"

namespace tonvel::audio {

std::shared_ptr<PulseConnection> PulseConnection::Connect(const std::string& server) {
    // Owned from the start, so each early return below runs the destructor, which copes with a
    // missing loop or context.
    std::shared_ptr<PulseConnection> c(new PulseConnection);
    c->loop_ = pa_threaded_mainloop_new();
    if (!c->loop_) return nullptr;
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Tonvel");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "tonvel");
    c->context_ =
        pa_context_new_with_proplist(pa_threaded_mainloop_get_api(c->loop_), "Tonvel", properties);
    pa_proplist_free(properties);
    if (!c->context_) return nullptr;
    pa_context_set_state_callback(c->context_, &PulseConnection::OnState, c.get());
    // No autospawn: a host without a server learns so at once, and nothing
    // starts a sound server behind its back.
    if (pa_context_connect(c->context_, server.empty() ? nullptr : server.c_str(),
                           PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return nullptr;
    if (pa_threaded_mainloop_start(c->loop_) < 0) return nullptr;
    bool ready = false;
    {
        // The loop thread is running by now, so the state is read under the lock; testing it
        // before the first wait catches a change that came earlier.
        PulseLock lock(*c);
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(c->context_);
            if (state == PA_CONTEXT_READY) ready = true;
            if (ready || !PA_CONTEXT_IS_GOOD(state)) break;
            c->Wait();
        }
        // Still under the lock, so OnState cannot report a failure between the test and this store
        // and have it overwritten.
        if (ready) c->alive_.store(true, std::memory_order_release);
    }
    // Released outside the lock: tearing down stops the loop's thread.
    return ready ? c : nullptr;
}

PulseConnection::~PulseConnection() {
    if (context_) {
        if (loop_) pa_threaded_mainloop_lock(loop_);
        // Detached first, because disconnecting changes the state and would call OnState on an
        // object being destroyed.
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        // Must come before the stop, which joins the loop thread and would hang if that thread
        // were waiting for this lock.
        if (loop_) pa_threaded_mainloop_unlock(loop_);
    }
    if (loop_) {
        // Never on the loop's own thread: no callback holds a reference.
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }
}

void PulseConnection::OnState(pa_context* context, void* self) {
    auto* c = static_cast<PulseConnection*>(self);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
        c->alive_.store(false, std::memory_order_release);
    c->Signal();
}

bool PulseConnection::Await(pa_operation* operation) {
    if (!operation) return false;
    pa_operation_state_t state;
    // A signal may belong to some other callback, so each wake-up tests this operation again.
    while ((state = pa_operation_get_state(operation)) == PA_OPERATION_RUNNING) {
        if (!Alive()) {
            pa_operation_cancel(operation);
            state = PA_OPERATION_CANCELLED;
            break;
        }
        Wait();
    }
    pa_operation_unref(operation);
    return state == PA_OPERATION_DONE;
}

}  // namespace tonvel::audio
