// An event: delegates registered with 64-bit tokens and raised in registration
// order on a snapshot, so handlers may be added or removed during a raise.
#pragma once

#include <mutex>
#include <utility>
#include <vector>

#include <tonvel/com_ptr.h>

namespace tonvel::rt {

template <class Delegate>
class EventSource {
public:
    HRESULT Add(Delegate* handler, EventRegistrationToken* token) {
        if (!handler || !token) return E_POINTER;
        std::lock_guard lock(mutex_);
        token->value = nextToken_++;
        handlers_.emplace_back(token->value, ComPtr<Delegate>(handler));
        return S_OK;
    }

    // Removing a token that is not registered does nothing.
    HRESULT Remove(EventRegistrationToken token) {
        ComPtr<Delegate> dropped;  // released outside the lock
        std::lock_guard lock(mutex_);
        for (auto it = handlers_.begin(); it != handlers_.end(); ++it) {
            if (it->first == token.value) {
                dropped = std::move(it->second);
                handlers_.erase(it);
                break;
            }
        }
        return S_OK;
    }

    // Calls every handler registered now. A handler whose target is gone
    // (disconnected) is removed and raising goes on; any other failure stops
    // the raise and is returned.
    template <class... Args>
    HRESULT Raise(Args... args) {
        std::vector<std::pair<std::int64_t, ComPtr<Delegate>>> snapshot;
        {
            std::lock_guard lock(mutex_);
            snapshot = handlers_;
        }
        for (auto& [token, handler] : snapshot) {
            HRESULT hr = handler->Invoke(args...);
            if (hr == RPC_E_DISCONNECTED) {
                Remove(EventRegistrationToken{token});
            } else if (FAILED(hr)) {
                return hr;
            }
        }
        return S_OK;
    }

    std::size_t Count() const {
        std::lock_guard lock(mutex_);
        return handlers_.size();
    }

    void Clear() {
        std::vector<std::pair<std::int64_t, ComPtr<Delegate>>> dropped;
        std::lock_guard lock(mutex_);
        dropped.swap(handlers_);
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::int64_t, ComPtr<Delegate>>> handlers_;
    std::int64_t nextToken_ = 1;
};

}  // namespace tonvel::rt
