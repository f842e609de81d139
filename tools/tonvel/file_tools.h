// The file commands (encode, decode, convert) live in tonvel-files, a
// separate program beside this one: they drive engine pieces directly, and a
// process that also loads the component would hold two copies of the
// engine's process-wide state. This program only ever loads the component.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tonvel::tool {

struct TFileCommand {
    const char* name;
    const char* summary;
};

inline constexpr TFileCommand kFileCommands[] = {
    {"encode", "encode 16-bit mono PCM or WAV into a codec's payload stream"},
    {"decode", "decode a payload stream back into PCM or WAV"},
    {"convert", "run audio through the engine's device format converter, either direction"},
};

bool IsFileCommand(std::string_view name);

// Replaces this process with tonvel-files and `arguments` (the command
// first); returns only on failure, with the exit code to give.
int RunFileTools(const std::vector<std::string>& arguments);

}  // namespace tonvel::tool
