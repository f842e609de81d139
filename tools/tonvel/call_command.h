#pragma once

#include <CLI/CLI.hpp>

namespace tonvel::tool {

// `tonvel call`: adds the command and its options to `app`; its body runs
// through `exitCode`.
void AddCallCommand(CLI::App& app, int& exitCode);

}  // namespace tonvel::tool
