// tonvel: the command-line application of the audio engine. It speaks to the
// component only through its published ABI, as any application does.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "tools/tonvel/commands.h"

namespace {

struct TCommand {
    const char* name;
    const char* summary;
    int (*run)(int argc, char** argv);
};

const TCommand kCommands[] = {
    {"version", "print the version and the class ids the component answers", &tonvel::tool::RunVersion},
    {"encode", "encode 16-bit mono PCM or WAV into a codec's payload stream", &tonvel::tool::RunEncode},
    {"decode", "decode a payload stream back into PCM or WAV", &tonvel::tool::RunDecode},
    {"convert", "run audio through the device format converter, either direction", &tonvel::tool::RunConvert},
};

void Usage() {
    std::fprintf(stderr, "usage: tonvel <command> [arguments]\n\ncommands:\n");
    for (const auto& c : kCommands) std::fprintf(stderr, "  %-10s %s\n", c.name, c.summary);
}

}  // namespace

int main(int argc, char** argv) {
    std::string_view command = argc > 1 ? argv[1] : "version";
    if (command == "-h" || command == "--help" || command == "help") {
        Usage();
        return 0;
    }
    for (const auto& c : kCommands) {
        if (command != c.name) continue;
        try {
            return c.run(argc > 1 ? argc - 1 : 0, argc > 1 ? argv + 1 : argv);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "tonvel: %s\n", e.what());
            return 1;
        }
    }
    std::fprintf(stderr, "tonvel: unknown command '%.*s'\n\n", static_cast<int>(command.size()), command.data());
    Usage();
    return 2;
}
