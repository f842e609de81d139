// `tonvel devices`, and the audio backend options every command that touches
// devices shares: --backend simulated|pulse (else $TONVEL_AUDIO_BACKEND, else
// the command's own default) and --server ADDRESS for a PulseAudio server.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

#include "platform/host/audio_endpoints.h"

namespace tonvel::tool {

// `tonvel devices [--backend simulated|pulse] [--server ADDRESS]`: the chosen
// backend's endpoints on stdout, one line each, capture before render, fields
// separated by tabs:
//   FLOW  ID  RATE Hz  CHANNELS channel(s)  KIND  MARKERS  NAME
// FLOW is capture or render; KIND "16-bit", "24-bit in 32", "32-bit float"...;
// MARKERS "default", "communications", both joined by a comma, or "-"; NAME
// last, control characters replaced by spaces. No endpoint at all is one
// "no endpoints" report on stderr and exit 0; a PulseAudio server that does
// not answer is one report line on stderr and exit 1.
void AddDevicesCommand(CLI::App& app, int& exitCode);

struct TBackendOptions {
    std::string backend;  // as given on the command line
    bool backendGiven = false;
    std::string server;
    bool serverGiven = false;
};

// Adds --backend and --server to `command`; `backendHelp` says what the
// backend is for in this command and what an absent --backend means.
void AddBackendOptions(CLI::App& command, TBackendOptions& options, const std::string& backendHelp);

// The backend --backend names, else $TONVEL_AUDIO_BACKEND when set and not
// empty, else `fallback`. CUsageError for a name that is neither simulated
// nor pulse, for --server with the simulated backend, and for a server
// address with control characters in it.
host::AudioBackendKind ChooseBackend(const TBackendOptions& options,
                                     host::AudioBackendKind fallback);

// Makes `kind` the process's backend. Throws std::runtime_error with one line
// naming the address (or the default server) when no PulseAudio server answers.
void UseBackend(host::AudioBackendKind kind, const std::string& server);

// One line of the listing, without its newline.
std::string DescribeEndpoint(const host::EndpointDescription& endpoint);

}  // namespace tonvel::tool
