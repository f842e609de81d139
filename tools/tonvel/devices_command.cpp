/*
 * Picks an audio backend from the command line or the environment, makes it the process's backend,
 * and prints the endpoints it lists as tab-separated lines. Parsing fills a TBackendOptions
 * through callbacks that AddBackendOptions registers; ChooseBackend turns it into a kind or a
 * usage error, UseBackend installs that kind, and the listing comes last because it asks whichever
 * backend is installed. The option callbacks hold references into the TBackendOptions, so it must
 * outlive parsing. Endpoint ids and names have their control characters replaced before printing,
 * since a tab or newline in one would break the line format.
 */
#include "tools/tonvel/devices_command.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tools/common/command_line.h"
#include "tools/common/tool_error.h"

namespace tonvel::tool {

namespace {

constexpr const char* kBackendVariable = "TONVEL_AUDIO_BACKEND";

bool HasControlCharacter(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        // The cast matters where char is signed: the UTF-8 bytes from 0x80 up would be negative
        // there, compare below 0x20 and make any non-ASCII text look like it held a control
        // character.
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

// One endpoint is one line, whatever a server calls its devices.
std::string OneLine(std::string text) {
    // The replacement is byte for byte, so the length stays the same and multi-byte UTF-8 passes
    // unchanged, its bytes being 0x80 or above. Tabs go too, which keeps DescribeEndpoint's fields
    // apart.
    for (char& c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = ' ';
    }
    return text;
}

std::string Utf8(std::u16string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // A high surrogate counts as half a pair only if a low one follows, and the length test
        // comes before the read of text[i + 1]. For example D83D DE00 gives 0x10000 + (0x3D << 10)
        // + 0x200 = 0x1F600, written below as F0 9F 98 80.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            // The low half is used up here; otherwise the next round would take it for a lone
            // surrogate and add a replacement character.
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;  // a lone surrogate
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// "16-bit", "24-bit in 32", "32-bit float": the samples as the mix format
// describes them, the extensible form by its sub-format and valid bits.
std::string SampleKind(const WAVEFORMATEXTENSIBLE& format) {
    const std::uint16_t tag = format.Format.wFormatTag;
    const std::uint16_t bits = format.Format.wBitsPerSample;
    std::uint16_t valid = bits;
    bool isFloat = tag == WAVE_FORMAT_IEEE_FLOAT;
    // SubFormat and wValidBitsPerSample belong to the extensible form alone, so they are read only
    // under this tag.
    if (tag == WAVE_FORMAT_EXTENSIBLE) {
        const GUID sub = format.SubFormat;
        if (sub == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT)
            isFloat = true;
        else if (!(sub == KSDATAFORMAT_SUBTYPE_PCM))
            return "unknown sub-format";
        // A zero here means that no valid size was given, and the container size stands. With 24
        // valid bits in a 32-bit container the result is "24-bit in 32"; with 32 in 32 the " in"
        // part is left out.
        const std::uint16_t given = format.Samples.wValidBitsPerSample;
        if (given != 0) valid = given;
    } else if (tag != WAVE_FORMAT_PCM && tag != WAVE_FORMAT_IEEE_FLOAT) {
        char text[32];
        std::snprintf(text, sizeof text, "format tag 0x%04X", static_cast<unsigned>(tag));
        return text;
    }
    std::string kind = std::to_string(valid) + "-bit";
    if (valid != bits) kind += " in " + std::to_string(bits);
    if (isFloat) kind += " float";
    return kind;
}

int RunDevices(const CLI::App& command, const TBackendOptions& options) {
    // ChooseBackend throws its usage errors before UseBackend touches the process's backend, and
    // the listing below depends on that backend being installed.
    UseBackend(ChooseBackend(options, host::AudioBackendKind::PulseAudio), options.server);
    std::vector<host::EndpointDescription> endpoints;
    const HRESULT hr = host::ListAudioEndpoints(&endpoints);
    // UseBackend has already succeeded here, so this code is told as a server lost in between, not
    // as one that never answered.
    if (hr == E_ACCESSDENIED)
        throw std::runtime_error("the PulseAudio server went away before it listed its devices");
    if (FAILED(hr)) {
        char text[80];
        std::snprintf(text, sizeof text, "listing the endpoints failed (0x%08X)",
                      static_cast<unsigned>(hr));
        throw std::runtime_error(text);
    }
    // The stable form keeps the backend's own order within both groups: render A, capture B,
    // render C becomes B, A, C.
    std::stable_partition(endpoints.begin(), endpoints.end(), [](const auto& endpoint) {
        return endpoint.flow == host::EndpointFlow::Capture;
    });
    if (endpoints.empty()) Report(command, "no endpoints");
    for (const host::EndpointDescription& endpoint : endpoints)
        std::printf("%s\n", DescribeEndpoint(endpoint).c_str());
    return kExitSuccess;
}

}  // namespace

void AddBackendOptions(CLI::App& command, TBackendOptions& options,
                       const std::string& backendHelp) {
    // The flag is set when the option is parsed, which lets ChooseBackend tell an explicit empty
    // value from an absent option.
    command.add_option("--backend", options.backend, backendHelp)
        ->type_name("simulated|pulse")
        ->each([&options](const std::string&) { options.backendGiven = true; });
    command
        .add_option("--server", options.server,
                    "the PulseAudio server, unix:/path/native for example (default: "
                    "$PULSE_SERVER, else the user's own)")
        ->type_name("ADDRESS")
        ->each([&options](const std::string&) { options.serverGiven = true; });
}

host::AudioBackendKind ChooseBackend(const TBackendOptions& options,
                                     host::AudioBackendKind fallback) {
    std::string name = options.backend;
    std::string from = "--backend";
    // A given --backend, even an empty one, keeps the environment from being read. The source's
    // name travels along in `from`, so a bad value in the variable is blamed on the variable and
    // not on an option the user never typed.
    if (!options.backendGiven) {
        const char* variable = std::getenv(kBackendVariable);
        if (variable && *variable) {
            name = variable;
            from = kBackendVariable;
        }
    }
    host::AudioBackendKind kind = fallback;
    // An empty name is accepted only when --backend was absent, and then the fallback stands;
    // --backend "" ends in the usage error.
    if (name == "simulated")
        kind = host::AudioBackendKind::Simulated;
    else if (name == "pulse")
        kind = host::AudioBackendKind::PulseAudio;
    else if (options.backendGiven || !name.empty())
        throw CUsageError(from + " is '" + OneLine(name) + "', which is not simulated or pulse");
    // Tested on the resolved kind, so --server is also refused when the simulated backend came
    // from the environment or the fallback.
    if (options.serverGiven && kind == host::AudioBackendKind::Simulated)
        throw CUsageError(
            "--server names a PulseAudio server, and the backend is the simulated one");
    // UseBackend puts this address into its error message as it is, so a newline must be stopped
    // here to keep that message on one line.
    if (HasControlCharacter(options.server))
        throw CUsageError("the server address has a control character in it");
    return kind;
}

void UseBackend(host::AudioBackendKind kind, const std::string& server) {
    const HRESULT hr = host::UseAudioBackend(kind, server);
    if (SUCCEEDED(hr)) return;
    if (hr == E_ACCESSDENIED && kind == host::AudioBackendKind::PulseAudio) {
        std::string where = server;
        if (where.empty()) {
            // PULSE_SERVER is read here only to word the message. Its value has not been through
            // ChooseBackend's check, hence OneLine.
            const char* variable = std::getenv("PULSE_SERVER");
            where = variable && *variable ? OneLine(variable) + ", from PULSE_SERVER"
                                          : std::string("the default server");
        }
        throw std::runtime_error("no PulseAudio server answers (" + where + ")");
    }
    char text[80];
    std::snprintf(text, sizeof text, "choosing the audio backend failed (0x%08X)",
                  static_cast<unsigned>(hr));
    throw std::runtime_error(text);
}

std::string DescribeEndpoint(const host::EndpointDescription& endpoint) {
    const WAVEFORMATEXTENSIBLE& format = endpoint.format;
    const std::uint16_t channels = format.Format.nChannels;
    // The field is never left empty: "-" stands for no marker, so a reader that splits on tabs
    // finds the name in the same column on each line.
    std::string markers;
    if (endpoint.isDefault) markers = "default";
    if (endpoint.isCommunications)
        markers += markers.empty() ? "communications" : ",communications";
    if (markers.empty()) markers = "-";
    std::string line = endpoint.flow == host::EndpointFlow::Capture ? "capture" : "render";
    line += '\t' + OneLine(Utf8(endpoint.id));
    // The right-hand operand is a std::string, so '\t' + ... joins text and does not add to a
    // character code.
    line += '\t' + std::to_string(format.Format.nSamplesPerSec) + " Hz";
    line += '\t' + std::to_string(channels) + (channels == 1 ? " channel" : " channels");
    line += '\t' + SampleKind(format);
    line += '\t' + markers;
    line += '\t' + OneLine(endpoint.name);
    return line;
}

void AddDevicesCommand(CLI::App& app, int& exitCode) {
    CLI::App* devices = app.add_subcommand(
        "devices", "list the audio endpoints of a backend: capture, then render, one a line");
    // This function returns before the command line is parsed. The callback's copy of the shared
    // pointer keeps the options alive for the references that AddBackendOptions stored.
    auto options = std::make_shared<TBackendOptions>();
    AddBackendOptions(*devices, *options,
                      "whose endpoints (default: $TONVEL_AUDIO_BACKEND, else pulse)");
    devices->callback([devices, options, &exitCode] {
        exitCode = RunCommand(*devices, [&] { return RunDevices(*devices, *options); });
    });
}

}  // namespace tonvel::tool
