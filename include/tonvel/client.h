// Header-only helper for applications of the audio component: loads the
// library, gets class factories by class id, turns result codes into
// exceptions, and gives application objects (sinks, listeners) their
// reference counting.
#pragma once

#include <dlfcn.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include <tonvel/com_ptr.h>
#include <tonvel/native_audio.h>

namespace tonvel::client {

// Leads from a class id to a typed interface pointer: Library hands the id to the component's
// exported entry point, and Factory and GetStatics pass each result through Check, which throws on
// failure. Going the other way, application classes derive from Implements or
// InspectableImplements and are created by Make. Interface pointers obtained through a Library
// have to be released before it is destroyed, because its destructor closes the handle their code
// was loaded with.
class HResultError : public std::runtime_error {
public:
    explicit HResultError(HRESULT code)
        : std::runtime_error("call failed with result " + Hex(code)), code_(code) {}
    HRESULT Code() const noexcept { return code_; }

private:
    static std::string Hex(HRESULT code) {
        static const char digits[] = "0123456789ABCDEF";
        std::string text = "0x";
        // Goes from the top four bits down and keeps leading zeros, so there are always eight
        // digits: E_NOINTERFACE reads 0x80004002.
        for (int shift = 28; shift >= 0; shift -= 4)
            text += digits[(static_cast<std::uint32_t>(code) >> shift) & 0xF];
        return text;
    }
    HRESULT code_;
};

inline void Check(HRESULT hr) {
    // Only negative codes throw; S_FALSE is a success and is lost here, so call CanUnloadNow
    // without Check.
    if (FAILED(hr)) throw HResultError(hr);
}

// A platform string owned by the application.
class String {
public:
    String() = default;
    explicit String(std::u16string_view text) {
        Check(WindowsCreateString(text.data(), static_cast<std::uint32_t>(text.size()), &h_));
    }
    ~String() { WindowsDeleteString(h_); }
    // A copy would hold the same handle, and both destructors would delete it.
    String(const String&) = delete;
    String& operator=(const String&) = delete;
    HSTRING Get() const noexcept { return h_; }
    HSTRING* Put() noexcept {
        // The old string goes first, since the callee overwrites the handle and would leak it. A
        // handle taken earlier with Get is invalid afterwards.
        WindowsDeleteString(h_);
        h_ = nullptr;
        return &h_;
    }
    std::u16string Text() const {
        std::uint32_t length = 0;
        const char16* raw = WindowsGetStringRawBuffer(h_, &length);
        // Built from the reported length, so embedded null characters survive.
        return {raw, length};
    }

private:
    HSTRING h_ = nullptr;
};

// The component library, loaded with the dynamic loader.
class Library {
public:
    // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_LOCAL
    // keeps the library's symbols from resolving those of libraries loaded later.
    explicit Library(const char* path) : handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
        if (!handle_)
            throw std::runtime_error(std::string("cannot load ") + path + ": " + dlerror());
        getFactory_ = reinterpret_cast<PFN_DllGetActivationFactory>(
            dlsym(handle_, "DllGetActivationFactory"));
        canUnload_ = reinterpret_cast<PFN_DllCanUnloadNow>(dlsym(handle_, "DllCanUnloadNow"));
        if (!getFactory_ || !canUnload_) {
            // The destructor does not run when the constructor throws, so the handle is closed by
            // hand.
            dlclose(handle_);
            throw std::runtime_error(std::string(path) + " lacks the activation entry points");
        }
    }
    ~Library() { dlclose(handle_); }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    HRESULT GetActivationFactory(std::u16string_view classId, IActivationFactory** factory) const {
        // Lives only until this call returns. Creating it may throw, even though the factory's own
        // result is returned as a code.
        String id(classId);
        return getFactory_(id.Get(), factory);
    }
    ComPtr<IActivationFactory> Factory(std::u16string_view classId) const {
        ComPtr<IActivationFactory> factory;
        Check(GetActivationFactory(classId, factory.Put()));
        return factory;
    }
    // The statics interface of a class, e.g.
    // GetStatics<NativeAudio::ICaptureStatics>(kClassCapture).
    template <class Statics>
    ComPtr<Statics> GetStatics(std::u16string_view classId) const {
        ComPtr<Statics> statics;
        Check(Factory(classId).As(&statics));
        return statics;
    }
    // S_OK when no object of the library is alive, S_FALSE otherwise.
    HRESULT CanUnloadNow() const { return canUnload_(); }
    void* Handle() const noexcept { return handle_; }

private:
    void* handle_;
    PFN_DllGetActivationFactory getFactory_ = nullptr;
    PFN_DllCanUnloadNow canUnload_ = nullptr;
};

// Reference counting and interface lookup for objects the application implements.
template <class Derived, class Default, class... Others>
class Implements : public Default, public Others... {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        // IUnknown is answered through Default alone: with several bases the conversion would be
        // ambiguous, and COM identity needs the same pointer each time. The fold below stops at
        // the first match, as the assigned pointer is non-null.
        if (iid == IUnknown::Iid ||
            (std::is_base_of_v<IInspectable, Default> && iid == IInspectable::Iid) ||
            iid == Default::Iid) {
            *object = static_cast<Default*>(this);
        } else {
            (void)((iid == Others::Iid && (*object = static_cast<Others*>(this))) || ...);
        }
        if (!*object) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    std::uint32_t AddRef() override { return ++refs_; }
    std::uint32_t Release() override {
        // Kept in a local because refs_ is gone after the delete. The object must therefore come
        // from new.
        std::uint32_t left = --refs_;
        if (left == 0) delete static_cast<Derived*>(this);
        return left;
    }
    std::uint32_t References() const noexcept { return refs_; }

protected:
    virtual ~Implements() = default;

private:
    // Starts at one for the creator, who owes a matching Release.
    std::atomic<std::uint32_t> refs_{1};
};

// For IInspectable-based application interfaces.
template <class Derived, class Default, class... Others>
class InspectableImplements : public Implements<Derived, Default, Others...> {
public:
    // Reports an empty list, although QueryInterface still answers for the implemented interfaces.
    HRESULT GetIids(std::uint32_t* count, IID** iids) override {
        if (!count || !iids) return E_POINTER;
        *count = 0;
        *iids = nullptr;
        return S_OK;
    }
    HRESULT GetRuntimeClassName(HSTRING* name) override {
        if (!name) return E_POINTER;
        *name = nullptr;
        return S_OK;
    }
    HRESULT GetTrustLevel(TrustLevel* level) override {
        if (!level) return E_POINTER;
        *level = TrustLevel::BaseTrust;
        return S_OK;
    }
};

// Creates an application object holding one reference.
template <class T, class... Args>
ComPtr<T> Make(Args&&... args) {
    // Attach takes over the initial reference; adding another would leave the count at two and the
    // object would never be freed.
    return ComPtr<T>::Attach(new T(std::forward<Args>(args)...));
}

}  // namespace tonvel::client
