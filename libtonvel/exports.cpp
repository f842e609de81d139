// libTonvel.so: its table of classes, in the order the component answers
// them, and its only two exports.
#include <tonvel/native_audio.h>

#include "capture/capture_factory.h"
#include "codecs/ccodecs.h"
#include "component/activation_frame.h"
#include "device/initialization_finished_event.h"
#include "echo/echo_canceller_factory.h"
#include "playout/playout_factory.h"
#include "render/render_factory.h"
#include "services/environment.h"
#include "services/ipp_implementation.h"

namespace {

using NativeAudio::Component::TClassEntry;

// Each entry pairs a class name with the address of the function that makes its factory, so
// listing a class here calls nothing. A new class needs both its name and its creator in one
// entry.
constexpr TClassEntry kClasses[] = {
    {NativeAudio::kClassInitializationFinishedEvent,
     &NativeAudio::CreateInitializationFinishedEventFactory},
    {NativeAudio::kClassIppImplementation, &NativeAudio::CreateIppImplementationFactory},
    {NativeAudio::kClassCapture, &NativeAudio::CreateCaptureFactory},
    {NativeAudio::kClassEnvironment, &NativeAudio::CreateEnvironmentFactory},
    {NativeAudio::kClassCCodecs, &NativeAudio::CreateCCodecsFactory},
    {NativeAudio::kClassPlayout, &NativeAudio::CreatePlayoutFactory},
    {NativeAudio::kClassRender, &NativeAudio::CreateRenderFactory},
    {NativeAudio::kClassEchoCanceller, &NativeAudio::CreateEchoCancellerFactory},
};

}  // namespace

// This stands outside the unnamed namespace because anything defined in there has internal linkage
// and could not be exported. kClasses is still reachable here, being in the same translation unit.
TONVEL_DEFINE_ACTIVATION_EXPORTS(kClasses)
