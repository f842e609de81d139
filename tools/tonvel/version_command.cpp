/*
 * Prints the tool's version, then loads the component and asks it for the activation factory of
 * each known class id. Each id gets a line with the factory's runtime class name or the error
 * code, and a failure does not stop the loop.
 */
#include "tools/tonvel/version_command.h"

#include <cstdio>
#include <iterator>
#include <string>

#include "tools/common/tool_error.h"
#include "tools/tonvel/component_library.h"

namespace tonvel::tool {

namespace {

// Each UTF-16 unit outside ASCII becomes one '?', so a surrogate pair gives two.
std::string Narrow(std::u16string_view text) {
    std::string out;
    for (char16_t c : text) out += c < 128 ? static_cast<char>(c) : '?';
    return out;
}

}  // namespace

int RunVersion(const CLI::App&) {
    std::printf("tonvel %s\n", TONVEL_VERSION);
    {
        auto library = LoadComponent();
        std::printf("component: %s\n", ComponentLibraryPath().c_str());
        int answered = 0;
        {
            for (std::u16string_view id : NativeAudio::kClassIds) {
                // Declared inside the loop so that no factory is still held when CanUnloadNow is
                // asked below.
                ComPtr<IActivationFactory> factory;
                HRESULT hr = library->GetActivationFactory(id, factory.Put());
                if (FAILED(hr)) {
                    std::printf("  %-52s (not available: 0x%08X)\n", Narrow(id).c_str(),
                                static_cast<unsigned>(hr));
                    continue;
                }
                client::String name;
                factory->GetRuntimeClassName(name.Put());
                std::printf("  %-52s %s\n", Narrow(id).c_str(), Narrow(name.Text()).c_str());
                ++answered;
            }
        }
        std::printf("%d class ids answered; can unload: %s\n", answered,
                    library->CanUnloadNow() == S_OK ? "yes" : "no");
        // One id without a factory is enough for a failing exit code; the unload answer is only
        // printed.
        return answered == static_cast<int>(std::size(NativeAudio::kClassIds)) ? kExitSuccess
                                                                               : kExitFailure;
    }
}

}  // namespace tonvel::tool
