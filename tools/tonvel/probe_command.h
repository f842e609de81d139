#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace tonvel::tool {

// `tonvel probe [--adapter LEVEL|none]`: loads libGravik.so and prints the
// Direct3D feature level Gravik.Direct3D reports, as the application sees it
// ("45312 (11.1)", "-1 (no hardware device)"). --adapter replaces the
// machine's adapter with a scripted one first.
void AddProbeCommand(CLI::App& app, int& exitCode);

// Where libGravik.so is taken from: $GRAVIK_LIBRARY when set, else beside
// libTonvel.so (../lib in the build tree, the installed library folder).
std::string ProbeLibraryPath();

}  // namespace tonvel::tool
