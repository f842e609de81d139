#pragma once

#include <CLI/CLI.hpp>

namespace tonvel::tool {

// `tonvel version`: the tool's version and, for every class id the component
// is known to register, the factory it answers with.
int RunVersion(const CLI::App& command);

}  // namespace tonvel::tool
