// Endpoints of a PulseAudio server. Ids are "pulse:source:NAME" and
// "pulse:sink:NAME": the server's names are stable across restarts, so an id
// a user saved finds its device again. The default role is the server's
// default source or sink; the communications role is the first device whose
// intended roles include phone, where the server names one, else the default.
#include "platform/audio/pulse_backend.h"

#include <cstring>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/audio/pulse_client.h"
#include "platform/kernel/debug_output.h"

namespace tonvel::audio {

namespace {

using Windows::Media::Devices::AudioDeviceRole;

// Turns the sources and sinks of a PulseAudio server into endpoint ids, default choices, listings
// and audio clients. Questions go to the server afresh: the asking thread takes the connection's
// lock, starts an operation with a Query as its user data and waits, while callbacks copy the
// answers into a Survey or a single device and signal the connection. Ids are a prefix plus the
// device name, and activation takes them apart by the same prefixes. One connection serves the
// queries and is shared with the clients made here; a dead one is replaced at the next use.
constexpr char kSourcePrefix[] = "pulse:source:";
constexpr char kSinkPrefix[] = "pulse:sink:";

// Device names and descriptions are UTF-8; ids are UTF-16 (and back through
// the kernel's own conversion).
std::u16string Utf16(const std::string& text) {
    // Decodes by the lead byte, which decides how many bytes form the code point; continuation
    // bytes are masked, not checked. A lead byte at the very end of the text has nothing to join
    // and passes as one unit of its own value.
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::uint32_t cp = b;
        std::size_t n = 1;
        if (b >= 0xF0 && i + 3 < text.size()) {
            cp = (b & 0x07u) << 18 | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 12 |
                 (static_cast<unsigned char>(text[i + 2]) & 0x3Fu) << 6 |
                 (static_cast<unsigned char>(text[i + 3]) & 0x3Fu);
            n = 4;
        } else if (b >= 0xE0 && i + 2 < text.size()) {
            cp = (b & 0x0Fu) << 12 | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6 |
                 (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
            n = 3;
        } else if (b >= 0xC0 && i + 1 < text.size()) {
            cp = (b & 0x1Fu) << 6 | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
            n = 2;
        }
        // Code points beyond 16 bits need a surrogate pair. The bytes F0 9F 8E A7 give 0x1F3A7;
        // less 0x10000 that is 0xF3A7, whose upper bits 0x3C make 0xD83C and whose low ten bits
        // 0x3A7 make 0xDFA7.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += n;
    }
    return out;
}

// The flow has to be part of the id, because activation learns from the prefix alone whether to
// ask the server for a source or a sink.
std::u16string IdOf(const PulseDevice& device) {
    return Utf16((device.flow == EndpointFlow::Capture ? kSourcePrefix : kSinkPrefix) +
                 device.name);
}

bool HasPhoneRole(const pa_proplist* properties) {
    const char* roles =
        properties ? pa_proplist_gets(properties, PA_PROP_DEVICE_INTENDED_ROLES) : nullptr;
    if (!roles) return false;
    // The property is a list of words separated by spaces, so whole words are compared: "music
    // phone" matches, "headphone" does not.
    std::istringstream words(roles);
    for (std::string word; words >> word;)
        if (word == "phone") return true;
    return false;
}

// What one round of questions to the server found.
struct Survey {
    std::string defaultSource, defaultSink;
    std::vector<PulseDevice> devices;  // sources, then sinks
    // Stays false unless all three questions were answered; the lists may be partly filled by
    // then, so callers look at this first.
    bool ok = false;
};

// The source and sink records name these fields alike, so one template reads both. Strings are
// copied because the library's record is valid only during the callback.
template <class Info>
PulseDevice DeviceOf(const Info& info, EndpointFlow flow) {
    PulseDevice d;
    d.name = info.name ? info.name : "";
    d.description = info.description ? info.description : d.name;
    d.flow = flow;
    d.spec = info.sample_spec;
    d.map = info.channel_map;
    d.phoneRole = HasPhoneRole(info.proplist);
    return d;
}

struct Query {
    PulseConnection* connection;
    Survey* survey;
    // Null when listing, so that devices are appended to the survey; set when one device is asked
    // for by name.
    std::optional<PulseDevice>* found = nullptr;
};

void OnServer(pa_context*, const pa_server_info* info, void* self) {
    auto* q = static_cast<Query*>(self);
    if (info) {
        q->survey->defaultSource = info->default_source_name ? info->default_source_name : "";
        q->survey->defaultSink = info->default_sink_name ? info->default_sink_name : "";
    }
    // Signalled even when the server sent no record, so that the waiting thread is woken in either
    // case.
    q->connection->Signal();
}

// One source or sink of a list (or the one asked by name).
template <class Info, EndpointFlow kFlow>
void OnDevice(pa_context*, const Info* info, int end, void* self) {
    auto* q = static_cast<Query*>(self);
    // The library calls once per device and then once more with `end` nonzero and no record. An
    // unknown name brings only that last call, which leaves `found` empty.
    if (!end && info) {
        if (q->found) {
            *q->found = DeviceOf(*info, kFlow);
        } else {
            q->survey->devices.push_back(DeviceOf(*info, kFlow));
        }
    }
    q->connection->Signal();
}
constexpr auto OnSource = &OnDevice<pa_source_info, EndpointFlow::Capture>;
constexpr auto OnSink = &OnDevice<pa_sink_info, EndpointFlow::Render>;

class PulseBackend final : public AudioBackend {
public:
    PulseBackend(std::string server, std::shared_ptr<PulseConnection> connection)
        : server_(std::move(server)), connection_(std::move(connection)) {}

    std::u16string DefaultEndpoint(EndpointFlow flow, AudioDeviceRole role) override {
        // Nothing is cached, so a default changed on the server shows at the next call. If the
        // default's name is not among the listed devices, the result is an empty id.
        const Survey survey = Ask();
        if (!survey.ok) return {};
        const std::string& fallback =
            flow == EndpointFlow::Capture ? survey.defaultSource : survey.defaultSink;
        if (role == AudioDeviceRole::Communications) {
            for (const PulseDevice& d : survey.devices)
                if (d.flow == flow && d.phoneRole) return IdOf(d);
        }
        for (const PulseDevice& d : survey.devices)
            if (d.flow == flow && d.name == fallback) return IdOf(d);
        return {};
    }

    HRESULT Activate(std::u16string_view path, ComPtr<IAudioClient2>* client) override {
        const std::string id = kernel::Utf8FromUtf16(path);
        EndpointFlow flow;
        std::string name;
        // `rfind` with position 0 can match only at the start, so this is a prefix test that does
        // not search the rest of the id.
        if (id.rfind(kSourcePrefix, 0) == 0) {
            flow = EndpointFlow::Capture;
            name = id.substr(std::strlen(kSourcePrefix));
        } else if (id.rfind(kSinkPrefix, 0) == 0) {
            flow = EndpointFlow::Render;
            name = id.substr(std::strlen(kSinkPrefix));
        } else {
            return E_NOTFOUND;
        }
        std::shared_ptr<PulseConnection> c = Connection();
        if (!c) return E_ACCESSDENIED;
        std::optional<PulseDevice> found;
        Survey unused;
        Query q{c.get(), &unused, &found};
        {
            PulseLock lock(*c);
            pa_operation* op =
                flow == EndpointFlow::Capture
                    ? pa_context_get_source_info_by_name(c->Context(), name.c_str(), OnSource, &q)
                    : pa_context_get_sink_info_by_name(c->Context(), name.c_str(), OnSink, &q);
            // The result of the wait is not looked at here; the two checks below tell a lost
            // connection from a name the server does not know.
            c->Await(op);
        }
        if (!c->Alive()) return AUDCLNT_E_DEVICE_INVALIDATED;
        if (!found) return E_NOTFOUND;
        *client = CreatePulseClient(std::move(c), std::move(*found));
        return S_OK;
    }

    HRESULT List(std::vector<EndpointDescription>& endpoints) override {
        const Survey survey = Ask();
        if (!survey.ok) return E_ACCESSDENIED;
        // First pass: the first phone device of each flow, the same pick DefaultEndpoint makes.
        // With sinks A, B and C, B and C meant for phone and A the default, A is marked default
        // and B communications.
        std::string phone[2];
        for (const PulseDevice& d : survey.devices) {
            std::string& first = phone[d.flow == EndpointFlow::Capture ? 0 : 1];
            if (d.phoneRole && first.empty()) first = d.name;
        }
        for (const PulseDevice& d : survey.devices) {
            const bool capture = d.flow == EndpointFlow::Capture;
            const std::string& fallback = capture ? survey.defaultSource : survey.defaultSink;
            const std::string& communications = phone[capture ? 0 : 1];
            EndpointDescription e;
            e.id = IdOf(d);
            e.name = d.description;
            e.flow = d.flow;
            e.format = PulseMixFormat(d.spec).record;
            e.isDefault = d.name == fallback;
            e.isCommunications = communications.empty() ? e.isDefault : d.name == communications;
            endpoints.push_back(std::move(e));
        }
        return S_OK;
    }

private:
    // The connection, made anew when the last one failed (a restarted server
    // is found again); null when none can be made.
    std::shared_ptr<PulseConnection> Connection() {
        // Held while connecting too, so callers that find the connection dead together make one
        // attempt after another, and the later ones reuse a success. Clients made earlier keep
        // their own reference to the old connection.
        std::lock_guard lock(mutex_);
        if (!connection_ || !connection_->Alive()) connection_ = PulseConnection::Connect(server_);
        return connection_;
    }

    Survey Ask() {
        Survey survey;
        std::shared_ptr<PulseConnection> c = Connection();
        if (!c) return survey;
        Query q{c.get(), &survey};
        PulseLock lock(*c);
        // The order matters: sources are appended before sinks, and the first question that fails
        // skips the rest.
        survey.ok = c->Await(pa_context_get_server_info(c->Context(), OnServer, &q)) &&
                    c->Await(pa_context_get_source_info_list(c->Context(), OnSource, &q)) &&
                    c->Await(pa_context_get_sink_info_list(c->Context(), OnSink, &q));
        return survey;
    }

    const std::string server_;
    std::mutex mutex_;
    std::shared_ptr<PulseConnection> connection_;
};

}  // namespace

HRESULT ConnectPulseBackend(const std::string& server, std::shared_ptr<AudioBackend>* backend) {
    // The live connection is handed to the backend, so its first query need not connect again. On
    // failure `backend` is left untouched.
    std::shared_ptr<PulseConnection> connection = PulseConnection::Connect(server);
    if (!connection) return E_ACCESSDENIED;
    *backend = std::make_shared<PulseBackend>(server, std::move(connection));
    return S_OK;
}

}  // namespace tonvel::audio
