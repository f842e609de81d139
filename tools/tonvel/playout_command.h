#pragma once

#include <CLI/CLI.hpp>

namespace tonvel::tool {

// `tonvel playout`: replays a stream of encoded frames into a playout at the
// arrival times of a network trace, on the virtual clock, and writes the
// audio and the statistics. Adds the command to `app`; its body runs through
// `exitCode`.
void AddPlayoutCommand(CLI::App& app, int& exitCode);

}  // namespace tonvel::tool
