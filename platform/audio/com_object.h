// A reference-counted object with one interface derived from IUnknown, for the
// platform's audio objects (which the platform hands out as plain COM objects,
// not runtime classes).
#pragma once

#include <atomic>
#include <cstdint>

#include <tonvel/rt_base.h>

namespace tonvel::audio {

template <class Interface>
class ComObject : public Interface {
public:
    ComObject() = default;
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (iid != IUnknown::Iid && !Answers(iid)) return E_NOINTERFACE;
        *object = static_cast<Interface*>(this);
        this->AddRef();
        return S_OK;
    }
    std::uint32_t AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    std::uint32_t Release() override {
        std::uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return left;
    }

protected:
    virtual ~ComObject() = default;
    // The interface's identity and those of the interfaces it extends.
    virtual bool Answers(REFIID iid) const { return iid == Interface::Iid; }

private:
    std::atomic<std::uint32_t> refs_{1};
};

}  // namespace tonvel::audio
