// RuntimeClass: the implementation every reference-counted runtime object uses.
//
// It answers the base interfaces (IUnknown, IInspectable, IAgileObject,
// IWeakReferenceSource) and the interfaces it is given, reports a runtime class
// name and base trust, and supports weak references. The strong count lives in
// a small control block shared with the weak references, so resolving a weak
// reference after the object died gives nothing instead of touching freed
// memory.
#pragma once

#include <atomic>
#include <new>
#include <string_view>
#include <type_traits>

#include "platform/rt/platform_exception.h"

namespace tonvel::rt {

namespace detail {

// Two counts end two lifetimes: strong_ reaching zero destroys the object, blockRefs_ reaching
// zero destroys this block. The object keeps one block reference until its own destructor, so the
// block outlives it.
class WeakReferenceBlock final : public IWeakReference {
public:
    explicit WeakReferenceBlock(IInspectable* target) noexcept : target_(target) {}

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == IUnknown::Iid || iid == IWeakReference::Iid) {
            *object = static_cast<IWeakReference*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    std::uint32_t AddRef() override { return ++blockRefs_; }
    std::uint32_t Release() override {
        std::uint32_t left = --blockRefs_;
        if (left == 0) delete this;
        return left;
    }
    // A dead object is not an error here: the result is S_OK with a null object, which
    // WeakRef::Resolve turns into RPC_E_DISCONNECTED.
    HRESULT Resolve(REFIID iid, IInspectable** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        std::uint32_t strong = strong_.load(std::memory_order_relaxed);
        while (strong != 0) {
            // Raises the count only from a non-zero value; a plain increment could lift 0 to 1
            // while the object is already being deleted. A failed exchange reloads `strong`, so
            // the loop ends once it reads zero.
            if (strong_.compare_exchange_weak(strong, strong + 1, std::memory_order_acquire)) {
                HRESULT hr = target_->QueryInterface(iid, reinterpret_cast<void**>(object));
                // Drops the temporary reference. With one other holder the count goes 1, 2 here, 3
                // in QueryInterface, then 2, leaving one for the caller. If the query failed and
                // the other holders have gone, this destroys the object.
                target_->Release();
                return hr;
            }
        }
        return S_OK;
    }

    // Relaxed is enough, because whoever adds a reference already holds one.
    std::uint32_t IncrementStrong() noexcept {
        return strong_.fetch_add(1, std::memory_order_relaxed) + 1;
    }
    // Acquire-release ordering lets the thread that reaches zero see what the others wrote before
    // they let go.
    std::uint32_t DecrementStrong() noexcept {
        return strong_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    }

private:
    ~WeakReferenceBlock() = default;
    // Starts at one for the creator, who must adopt that reference, as ThreadPool::Run does with
    // Attach; adding another would leak the object.
    std::atomic<std::uint32_t> strong_{1};
    std::atomic<std::uint32_t> blockRefs_{1};  // the object's own plus each weak holder
    // Not counted, so it may be followed only while a strong reference is held.
    IInspectable* target_;
};

// Tries the listed interfaces in order at compile time. The static_cast matters: each base sits at
// its own offset, so the pointer returned can differ from `self`.
template <class I, class... Rest>
void* FindInterface(auto* self, REFIID iid) {
    if (iid == I::Iid) return static_cast<I*>(self);
    if constexpr (sizeof...(Rest) > 0) {
        return FindInterface<Rest...>(self, iid);
    } else {
        return nullptr;
    }
}

}  // namespace detail

// Derived provides `static constexpr std::u16string_view kRuntimeClassName`.
// Default is the class's default interface (derived from IInspectable).
template <class Derived, class Default, class... Others>
class RuntimeClass : public Default,
                     public Others...,
                     public IAgileObject,
                     public IWeakReferenceSource {
    static_assert(std::is_base_of_v<IInspectable, Default>);

public:
    RuntimeClass() : block_(new detail::WeakReferenceBlock(static_cast<Default*>(this))) {}
    RuntimeClass(const RuntimeClass&) = delete;
    RuntimeClass& operator=(const RuntimeClass&) = delete;

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        void* found = nullptr;
        // Both identity queries go through Default, so they give the same pointer each time, and
        // callers can compare objects by it.
        if (iid == IUnknown::Iid || iid == IInspectable::Iid) {
            found = static_cast<Default*>(this);
        } else if (iid == IAgileObject::Iid) {
            found = static_cast<IAgileObject*>(this);
        } else if (iid == IWeakReferenceSource::Iid) {
            found = static_cast<IWeakReferenceSource*>(this);
        } else {
            found = detail::FindInterface<Default, Others...>(this, iid);
        }
        *object = found;
        if (!found) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    std::uint32_t AddRef() override { return block_->IncrementStrong(); }
    std::uint32_t Release() override {
        std::uint32_t left = block_->DecrementStrong();
        // The block is still alive here; the destructor gives up the object's share of it
        // afterwards.
        if (left == 0) delete static_cast<Derived*>(this);
        return left;
    }

    HRESULT GetIids(std::uint32_t* count, IID** iids) override {
        if (!count || !iids) return E_POINTER;
        // Counts only the interfaces given as template arguments, so WorkItemAction reports 1; the
        // base interfaces are answered by QueryInterface but not listed.
        constexpr std::uint32_t n = 1 + sizeof...(Others);
        // The caller owns this block and frees it with CoTaskMemFree.
        auto* block = static_cast<IID*>(CoTaskMemAlloc(sizeof(IID) * n));
        if (!block) return E_OUTOFMEMORY;
        const IID all[n] = {Default::Iid, Others::Iid...};
        for (std::uint32_t i = 0; i < n; ++i) block[i] = all[i];
        *count = n;
        *iids = block;
        return S_OK;
    }
    HRESULT GetRuntimeClassName(HSTRING* className) override {
        if (!className) return E_POINTER;
        std::u16string_view name = Derived::kRuntimeClassName;
        return WindowsCreateString(name.data(), static_cast<std::uint32_t>(name.size()), className);
    }
    HRESULT GetTrustLevel(TrustLevel* level) override {
        if (!level) return E_POINTER;
        *level = TrustLevel::BaseTrust;
        return S_OK;
    }
    HRESULT GetWeakReference(IWeakReference** weakReference) override {
        if (!weakReference) return E_POINTER;
        // Adds a block reference, not a strong one, so a weak holder never keeps the object alive.
        block_->AddRef();
        *weakReference = block_;
        return S_OK;
    }

protected:
    virtual ~RuntimeClass() { block_->Release(); }

private:
    detail::WeakReferenceBlock* block_;
};

}  // namespace tonvel::rt
