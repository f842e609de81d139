// ActivateAudioInterfaceAsync: the completion runs as a platform work item, so
// it is a thread of the platform (counted by the deterministic runner like any
// other) and may well finish before the caller's call returns.
#include <mutex>
#include <string>

#include <tonvel/com_ptr.h>

#include "device/audio_services.h"
#include "platform/audio/com_object.h"
#include "platform/audio/endpoint_registry.h"
#include "platform/kernel/thread_pool.h"
#include "platform/rt/boundary.h"

namespace tonvel::audio {

namespace {

using Windows::System::Threading::IAsyncAction;
using Windows::System::Threading::IWorkItemHandler;
using Windows::System::Threading::WorkItemPriority;

// Carries one outcome from the pool thread that runs ActivationWork to the holders of the
// operation; until Complete has run, GetActivateResult refuses with E_ILLEGAL_METHOD_CALL.
class ActivationOperation final : public ComObject<IActivateAudioInterfaceAsyncOperation> {
public:
    // The return value says whether the outcome could be read, activateResult how the activation
    // went: a failed activation reads as S_OK with the failure in activateResult and a null
    // object.
    HRESULT GetActivateResult(HRESULT* activateResult, IUnknown** activated) override {
        if (!activateResult || !activated) return E_POINTER;
        *activateResult = S_OK;
        *activated = nullptr;
        std::lock_guard lock(mutex_);
        if (!completed_) return E_ILLEGAL_METHOD_CALL;
        *activateResult = result_;
        if (client_) {
            client_->AddRef();
            *activated = client_.Get();
        }
        return S_OK;
    }

    void Complete(HRESULT result, ComPtr<IAudioClient2> client) {
        std::lock_guard lock(mutex_);
        result_ = result;
        client_ = std::move(client);
        completed_ = true;
    }

private:
    // Guards the three fields below, so a reader sees either no outcome or the whole of it.
    std::mutex mutex_;
    bool completed_ = false;
    HRESULT result_ = E_FAIL;
    ComPtr<IAudioClient2> client_;
};

class ActivationWork final : public ComObject<IWorkItemHandler> {
public:
    ActivationWork(std::u16string path, IID iid, ComPtr<ActivationOperation> operation,
                   ComPtr<IActivateAudioInterfaceCompletionHandler> handler)
        : path_(std::move(path)),
          iid_(iid),
          operation_(std::move(operation)),
          handler_(std::move(handler)) {}

    HRESULT Invoke(IAsyncAction*) override {
        ComPtr<IAudioClient2> client;
        HRESULT result = E_NOINTERFACE;
        // Any other identity completes with E_NOINTERFACE without asking the registry; the caller
        // learns it from the operation, not from ActivateAudioInterfaceAsync's return value.
        if (iid_ == IAudioClient2::Iid || iid_ == IAudioClient::Iid || iid_ == IUnknown::Iid) {
            result =
                rt::AbiCall([&] { return EndpointRegistry::Instance().Activate(path_, &client); });
        }
        if (FAILED(result)) client = nullptr;
        // Stored before the handler is called, because a handler may read the result at once and
        // would otherwise be refused.
        operation_->Complete(result, std::move(client));
        // The handler's result is its own business; the platform reports
        // nothing back.
        handler_->ActivateCompleted(operation_.Get());
        // Dropped here, not in the destructor, so a work item that is kept longer holds neither
        // object.
        handler_ = nullptr;
        operation_ = nullptr;
        return S_OK;
    }

private:
    bool Answers(REFIID iid) const override { return iid == IWorkItemHandler::Iid; }

    // Copies, since the caller's path and iid need not outlast the call that queued the work.
    std::u16string path_;
    IID iid_;
    ComPtr<ActivationOperation> operation_;
    ComPtr<IActivateAudioInterfaceCompletionHandler> handler_;
};

}  // namespace

}  // namespace tonvel::audio

extern "C" HRESULT ActivateAudioInterfaceAsync(
    const char16* deviceInterfacePath, REFIID iid, PROPVARIANT* activationParams,
    IActivateAudioInterfaceCompletionHandler* completionHandler,
    IActivateAudioInterfaceAsyncOperation** activationOperation) {
    using namespace tonvel::audio;
    HRESULT hr = tonvel::rt::ClearOut(activationOperation);
    if (FAILED(hr)) return hr;
    if (!deviceInterfacePath || !completionHandler) return E_POINTER;
    if (activationParams) return E_INVALIDARG;  // no activation takes parameters here
    return tonvel::rt::AbiCall([&] {
        // A new object starts with one reference, which Attach adopts. The copy given to the work
        // makes two, and Detach passes the first to the caller.
        auto operation = tonvel::ComPtr<ActivationOperation>::Attach(new ActivationOperation);
        auto work = tonvel::ComPtr<IWorkItemHandler>::Attach(new ActivationWork(
            std::u16string(deviceInterfacePath), iid, operation,
            tonvel::ComPtr<IActivateAudioInterfaceCompletionHandler>(completionHandler)));
        // The work can finish before the out pointer below is set, so the handler gets the
        // operation as an argument.
        tonvel::kernel::ThreadPool::Instance().Run(std::move(work), WorkItemPriority::High);
        *activationOperation = operation.Detach();
    });
}
