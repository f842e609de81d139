// One shape for every command of the tools, as the field's command-line tools
// have it: help and version go to stdout and exit 0, a usage error prints the
// reason and a short usage to stderr and exits 2, a failure exits 1. Reports
// and warnings go to stderr, so stdout carries only data.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tonvel::tool {

// Parses the command line. Returns -1 when the selected command should run,
// else the exit code (help and version printed, or a usage error reported).
int ParseCommandLine(CLI::App& app, int argc, char** argv);

// Runs a command body, turning its exceptions into the exit conventions: a
// CUsageError reports with the command's usage and gives 2, anything else 1.
int RunCommand(const CLI::App& command, const std::function<int()>& body);

// Flushes standard output and turns an error writing it (a full disk, a
// closed pipe) into a failure: the exit code to give.
int FinishStandardOutput(int exitCode);

// Prints "PROGRAM COMMAND: text" on stderr, the form of every report line.
void Report(const CLI::App& command, std::string_view text);

// The command's name as the user typed it, "tonvel encode" for example.
std::string CommandPath(const CLI::App& command);

// Numbers on the command line parse whole or not at all: "48000abc" is not
// 48000, and neither is " 48000", "+48000" or "0x10".
bool ParseDecimal(std::string_view text, unsigned long& value);

// A number that is a number: CLI::Range compares, and NaN compares false
// both ways, so a range alone lets "nan" through. Refuses NaN and the
// infinities; chain it before the range.
CLI::Validator FiniteNumber();

// For a command whose positionals CLI11 holds as one list (their count
// depends on an option): the usage shows `forms` ("TRACE PAYLOAD OUT", ...),
// one line each after "COMMAND [OPTIONS] ", and the help lists each named
// positional with its text.
struct TPositionalHelp {
    std::string name;
    std::string help;
};
void DescribePositionals(CLI::App& command, std::vector<std::string> forms,
                         std::vector<TPositionalHelp> positionals);

// The one rule for file types: a name ending in ".wav" in any case is WAV,
// anything else (and "-", standard input or output) is raw.
bool IsWavName(std::string_view name);

}  // namespace tonvel::tool
