/*
 * Registers a subcommand that loads the probe library, asks its Direct3D statics for a feature
 * level and prints the number with its name. The callback hands RunProbe to RunCommand, and
 * RunProbe applies the adapter choice before it loads the library, so the level is asked for with
 * the replacement in place.
 */
#include "tools/tonvel/probe_command.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <tonvel/client.h>
#include <tonvel/gravik.h>

#include "platform/host/gpu_adapter.h"
#include "tools/common/command_line.h"
#include "tools/common/tool_error.h"
#include "tools/tonvel/component_library.h"

namespace tonvel::tool {

namespace {

struct TLevelName {
    const char* name;
    std::int32_t level;
};

// Read in both directions: Describe looks up a name by level, UseAdapter a level by name. A level
// added here becomes both printable and selectable.
constexpr TLevelName kLevels[] = {
    {"11.1", Gravik::kFeatureLevel11_1}, {"11.0", Gravik::kFeatureLevel11_0},
    {"10.1", Gravik::kFeatureLevel10_1}, {"10.0", Gravik::kFeatureLevel10_0},
    {"9.3", Gravik::kFeatureLevel9_3},   {"9.2", Gravik::kFeatureLevel9_2},
    {"9.1", Gravik::kFeatureLevel9_1},
};

std::string Describe(std::int32_t level) {
    if (level == Gravik::kNoHardwareDevice) return "-1 (no hardware device)";
    for (const TLevelName& known : kLevels)
        if (known.level == level) return std::to_string(level) + " (" + known.name + ")";
    return std::to_string(level) + " (unknown level)";
}

// The adapter named on the command line: a level, or "none".
void UseAdapter(const std::string& adapter) {
    // Empty is the value when the option is not given, and leaves the machine's adapter in use.
    if (adapter.empty()) return;
    if (adapter == "none") {
        host::UseNoGpuAdapter();
        return;
    }
    for (const TLevelName& known : kLevels) {
        // The whole name has to match, so "11.0" is accepted and "11" ends in the usage error.
        if (adapter == known.name) {
            host::UseScriptedGpuAdapter(static_cast<std::uint32_t>(known.level));
            return;
        }
    }
    throw CUsageError("--adapter takes a feature level (9.1 ... 11.1) or none, not '" + adapter +
                      "'");
}

int RunProbe(const std::string& adapter) {
    UseAdapter(adapter);
    client::Library library(ProbeLibraryPath().c_str());
    std::int32_t level = 0;
    {
        auto statics = library.GetStatics<Gravik::IDirect3DStatics>(Gravik::kClassDirect3D);
        client::Check(statics->GetFeatureLevel(&level));
    }
    std::printf("%s\n", Describe(level).c_str());
    return kExitSuccess;
}

}  // namespace

std::string ProbeLibraryPath() {
    return OurLibraryPath("GRAVIK_LIBRARY", "libGravik.so");
}

void AddProbeCommand(CLI::App& app, int& exitCode) {
    CLI::App* probe =
        app.add_subcommand("probe", "print the Direct3D feature level the probe component reports");
    // Parsing happens after this function has returned, so the string the option writes to is
    // shared with the callback, which keeps it alive. exitCode is held by reference and must
    // outlive the parse as well.
    auto adapter = std::make_shared<std::string>();
    probe->add_option("--adapter", *adapter,
                      "replace the machine's adapter with a scripted one: its best level "
                      "(9.1 ... 11.1) or none");
    probe->callback([probe, adapter, &exitCode] {
        exitCode = RunCommand(*probe, [&] { return RunProbe(*adapter); });
    });
}

}  // namespace tonvel::tool
