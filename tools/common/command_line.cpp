/*
 * Wraps CLI11 so that the tool's commands share one style of usage text, error messages and exit
 * codes. ParseCommandLine comes first and either answers the request itself or returns -1, after
 * which a command's work goes through RunCommand, which turns exceptions into messages and codes.
 * Both name the command by its full path from CommandPath, and mistakes in usage also show the
 * usage line of that command. Messages go to stderr and help to standard output, whose write
 * errors turn success into failure.
 */
#include "tools/common/command_line.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <utility>

#include "tools/common/tool_error.h"

namespace tonvel::tool {

namespace {

// The deepest command the user selected, whose usage a mistake should show.
const CLI::App* SelectedCommand(const CLI::App& app) {
    // Follows the subcommands that were parsed, not those that exist: for `convert to-device` it
    // goes from the app to `convert` and on to `to-device`. With none chosen it returns the app
    // itself.
    const CLI::App* at = &app;
    while (true) {
        auto chosen = at->get_subcommands();
        if (chosen.empty()) return at;
        at = chosen.front();
    }
}

std::string UsageLine(const CLI::App& command) {
    // Calls the formatter for the usage part alone, without the rest of the help. A formatter that
    // is not a CLI::Formatter has no such part, so the bare command path stands in.
    auto formatter = std::dynamic_pointer_cast<CLI::Formatter>(command.get_formatter());
    std::string usage = formatter ? formatter->make_usage(&command, CommandPath(command))
                                  : "Usage: " + CommandPath(command) + "\n";
    while (!usage.empty() && usage.front() == '\n') usage.erase(usage.begin());
    return usage;
}

void ReportUsageError(const CLI::App& command, std::string_view reason) {
    std::string text =
        CommandPath(command) + ": " + std::string(reason) + "\n" + UsageLine(command);
    if (text.back() != '\n') text += '\n';
    text += "Run '" + CommandPath(command) + " --help' for more information.\n";
    std::fputs(text.c_str(), stderr);
}

// Overrides two sections of the help and inherits the rest. It lets a command show several
// argument forms, which CLI11 would not work out from its declared positionals.
class CPositionalFormatter final : public CLI::Formatter {
public:
    CPositionalFormatter(std::vector<std::string> forms, std::vector<TPositionalHelp> positionals)
        : forms_(std::move(forms)), positionals_(std::move(positionals)) {}

    std::string make_usage(const CLI::App*, std::string name) const override {
        std::string usage;
        // The first form is headed `Usage:` and later ones `or:`, padded to the same width so that
        // the command names line up.
        for (std::size_t i = 0; i < forms_.size(); ++i)
            usage += (i == 0 ? "Usage: " : "   or: ") + name + " [OPTIONS] " + forms_[i] + "\n";
        return usage;
    }
    std::string make_positionals(const CLI::App*) const override {
        std::ostringstream out;
        out << "\nPositionals:\n";
        for (const TPositionalHelp& positional : positionals_)
            CLI::detail::format_help(out, positional.name, positional.help, column_width_);
        return out.str();
    }

private:
    std::vector<std::string> forms_;
    std::vector<TPositionalHelp> positionals_;
};

}  // namespace

CLI::Validator FiniteNumber() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            double value = 0;
            // A validator accepts by returning an empty string. Text that is no number at all
            // passes here and is left to the option's own conversion, so this refuses just what
            // parses but is not finite, such as `nan`.
            if (CLI::detail::lexical_cast(text, value) && !std::isfinite(value))
                return "'" + text + "' is not a finite number";
            return {};
        },
        "");
}

void DescribePositionals(CLI::App& command, std::vector<std::string> forms,
                         std::vector<TPositionalHelp> positionals) {
    command.formatter(
        std::make_shared<CPositionalFormatter>(std::move(forms), std::move(positionals)));
}

std::string CommandPath(const CLI::App& command) {
    std::string path = command.get_name();
    // Walks up and puts each parent in front: `to-device`, `convert to-device`, `tonvel convert
    // to-device`.
    for (const CLI::App* parent = command.get_parent(); parent; parent = parent->get_parent())
        path = parent->get_name() + " " + path;
    return path;
}

int ParseCommandLine(CLI::App& app, int argc, char** argv) {
    try {
        app.parse(argc, argv);
        // No exit code: the caller should go on and run the chosen command. The other returns are
        // final.
        return -1;
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help() << std::flush;
        return std::cout ? kExitSuccess : kExitFailure;
    } catch (const CLI::CallForAllHelp&) {
        std::cout << app.help("", CLI::AppFormatMode::All) << std::flush;
        return std::cout ? kExitSuccess : kExitFailure;
    } catch (const CLI::CallForVersion& e) {
        std::cout << e.what() << std::endl;
        // CLI11 derives the help and version signals from ParseError, so their handlers must stay
        // above the general one, or a request for help would be reported as a mistake.
        return std::cout ? kExitSuccess : kExitFailure;
    } catch (const CLI::ParseError& e) {
        ReportUsageError(*SelectedCommand(app), e.what());
        return kExitUsage;
    }
}

int RunCommand(const CLI::App& command, const std::function<int()>& body) {
    try {
        return body();
    } catch (const CUsageError& e) {
        ReportUsageError(command, e.what());
        return kExitUsage;
    } catch (const std::exception& e) {
        Report(command, e.what());
        return kExitFailure;
    }
}

int FinishStandardOutput(int exitCode) {
    // Buffered output may fail only when it is flushed, so this belongs after the last write.
    // ferror also catches an earlier failed write that a later flush would not reveal.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return exitCode;
    std::fprintf(stderr, "tonvel: cannot write standard output: %s\n", std::strerror(errno));
    return kExitFailure;
}

void Report(const CLI::App& command, std::string_view text) {
    std::string line = CommandPath(command) + ": " + std::string(text) + "\n";
    std::fputs(line.c_str(), stderr);
}

// Accepts plain decimal digits and nothing else. `value` may be changed even on failure: `4x`
// stores 4 and then returns false because the parse stopped at the `x`. Use it only after true.
bool ParseDecimal(std::string_view text, unsigned long& value) {
    // The test for emptiness must come first, as front() needs a character to look at.
    if (text.empty() || text.front() < '0' || text.front() > '9') return false;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value, 10);
    // The error code covers numbers too large for unsigned long, and the position covers trailing
    // characters.
    return error == std::errc() && stop == end;
}

bool IsWavName(std::string_view name) {
    // A shorter name has no four-character tail, and the subtraction below would wrap around.
    if (name.size() < 4) return false;
    std::string_view tail = name.substr(name.size() - 4);
    const char* wav = ".wav";
    for (std::size_t i = 0; i < 4; ++i) {
        char c = tail[i];
        // Folds ASCII letters by hand, so the result does not depend on the locale: `o.WAV` and
        // `o.Wav` both match.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != wav[i]) return false;
    }
    return true;
}

}  // namespace tonvel::tool
