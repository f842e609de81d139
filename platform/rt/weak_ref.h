// A weak reference held by engine code: resolves to a strong reference while
// the object lives, else to the disconnected error.
#pragma once

#include <tonvel/com_ptr.h>

namespace tonvel::rt {

class WeakRef {
public:
    WeakRef() = default;
    // An object that is not a weak reference source gives an invalid-cast error.
    static HRESULT Of(IUnknown* object, WeakRef* out) {
        if (!object || !out) return E_POINTER;
        ComPtr<IWeakReferenceSource> source;
        HRESULT hr = object->QueryInterface(IWeakReferenceSource::Iid, source.PutVoid());
        if (FAILED(hr)) return hr;
        return source->GetWeakReference(out->ref_.Put());
    }

    template <class T>
    HRESULT Resolve(ComPtr<T>* out) const {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!ref_) return RPC_E_DISCONNECTED;
        ComPtr<IInspectable> strong;
        HRESULT hr = ref_->Resolve(T::Iid, strong.Put());
        if (FAILED(hr)) return hr;
        if (!strong) return RPC_E_DISCONNECTED;
        *out = ComPtr<T>::Attach(static_cast<T*>(static_cast<IInspectable*>(strong.Detach())));
        return S_OK;
    }

private:
    ComPtr<IWeakReference> ref_;
};

}  // namespace tonvel::rt
