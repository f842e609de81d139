// tonvel: the command-line application of the audio engine. It speaks to the
// component only through its published ABI, as any application does; the
// commands that run engine pieces on files are tonvel-files, run from here.
#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "tools/common/command_line.h"
#include "tools/common/tool_error.h"
#include "tools/tonvel/call_command.h"
#include "tools/tonvel/compare_command.h"
#include "tools/tonvel/devices_command.h"
#include "tools/tonvel/file_tools.h"
#include "tools/tonvel/playout_command.h"
#include "tools/tonvel/probe_command.h"
#include "tools/tonvel/version_command.h"

namespace tt = tonvel::tool;

int main(int argc, char** argv) {
    // The file commands, and help on them, are answered by tonvel-files.
    if (argc > 1 && tt::IsFileCommand(argv[1])) return tt::RunFileTools({argv + 1, argv + argc});
    if (argc == 3 && std::string(argv[1]) == "help" && tt::IsFileCommand(argv[2]))
        return tt::RunFileTools({argv[2], "--help"});

    CLI::App app("The audio engine's command-line tool.", "tonvel");
    app.set_version_flag("--version", std::string("tonvel ") + TONVEL_VERSION);
    app.footer("Run 'tonvel help COMMAND' or 'tonvel COMMAND --help' for a command's options.");
    int exitCode = tt::kExitSuccess;

    CLI::App* version =
        app.add_subcommand("version", "print the version and the class ids the component answers");
    version->callback(
        [&] { exitCode = tt::RunCommand(*version, [&] { return tt::RunVersion(*version); }); });
    tt::AddProbeCommand(app, exitCode);

    tt::AddCallCommand(app, exitCode);
    tt::AddDevicesCommand(app, exitCode);
    tt::AddPlayoutCommand(app, exitCode);
    tt::AddCompareCommand(app, exitCode);

    CLI::App* help =
        app.add_subcommand("help", "print the commands, or one command's options (help COMMAND)");
    help->prefix_command();
    // Listed so that help shows them; main hands them over before parsing.
    for (const tt::TFileCommand& command : tt::kFileCommands)
        app.add_subcommand(command.name, command.summary)->prefix_command();

    // help takes a command's name, which the parser would take for that
    // command itself, so it is answered here.
    if (argc > 1 && std::string(argv[1]) == "help") {
        if (argc == 2) {
            std::fputs(
                app.get_formatter()->make_help(&app, "tonvel", CLI::AppFormatMode::Normal).c_str(),
                stdout);
            return tt::FinishStandardOutput(tt::kExitSuccess);
        }
        CLI::App* about = nullptr;
        for (CLI::App* command : app.get_subcommands({}))
            if (argc == 3 && command->get_name() == argv[2]) about = command;
        if (!about) {
            return tt::RunCommand(*help, [&]() -> int {
                throw tt::CUsageError(argc == 3 ? "no command '" + std::string(argv[2]) + "'"
                                                : std::string("help takes one command's name"));
            });
        }
        std::fputs(about->help("tonvel").c_str(), stdout);
        return tt::FinishStandardOutput(tt::kExitSuccess);
    }
    if (argc == 1)
        return tt::FinishStandardOutput(
            tt::RunCommand(*version, [&] { return tt::RunVersion(*version); }));
    const int parsed = tt::ParseCommandLine(app, argc, argv);
    return tt::FinishStandardOutput(parsed >= 0 ? parsed : exitCode);
}
