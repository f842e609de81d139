// The libsrtp2 contexts behind a sender and a receiver.
//
// libsrtp keeps process-wide state (its crypto kernel) that srtp_init sets up,
// self-testing every cipher, and srtp_shutdown tears down. It is set up once,
// by the first context of the process, and kept: setting it up again for
// every call would repeat the self-tests. It is torn down once, at exit, by
// whichever comes last of the exit handler and the last live context (a
// context held by a static object outlives the handler).
//
// A context is made for one SSRC (ssrc_specific): a packet of another stream
// is refused by libsrtp rather than silently given a fresh replay window.
#include "tools/srtp/srtp_session.h"

#include <srtp2/srtp.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace tonvel::tool {
namespace {

static_assert(kSrtpKeySaltBytes == SRTP_AES_ICM_128_KEY_LEN_WSALT);
static_assert(kSrtpProtectHeadroom >= SRTP_MAX_TRAILER_LEN + 4);

std::mutex libraryMutex;
std::size_t liveContexts = 0;
bool initialised = false;
bool exiting = false;

void ShutdownAtExit() {
    std::lock_guard lock(libraryMutex);
    exiting = true;
    if (liveContexts == 0) srtp_shutdown();
}

void AcquireLibrary() {
    std::lock_guard lock(libraryMutex);
    if (!initialised) {
        const srtp_err_status_t status = srtp_init();
        if (status != srtp_err_status_ok)
            throw std::runtime_error("libsrtp2 could not initialise (status " +
                                     std::to_string(status) + ")");
        initialised = true;
        std::atexit(ShutdownAtExit);
    }
    ++liveContexts;
}

void ReleaseLibrary() {
    std::lock_guard lock(libraryMutex);
    if (--liveContexts == 0 && exiting) srtp_shutdown();
}

enum class EDirection { kSend, kReceive };

void Count(TSrtpDrops& drops, srtp_err_status_t status) {
    switch (status) {
        case srtp_err_status_auth_fail:
            ++drops.authFailure;
            break;
        case srtp_err_status_replay_old:
            ++drops.replayOld;
            break;
        case srtp_err_status_replay_fail:
            ++drops.replayDuplicate;
            break;
        default:
            ++drops.other;
            break;
    }
}

}  // namespace

class CSrtpContext {
public:
    CSrtpContext(const CSrtpMasterKey& key, std::uint32_t ssrc, EDirection direction) {
        AcquireLibrary();
        // libsrtp copies the key material into its own context while
        // srtp_create runs; this copy is wiped right after.
        std::uint8_t material[SRTP_AES_ICM_128_KEY_LEN_WSALT];
        std::memcpy(material, key.Bytes().data(), sizeof material);
        srtp_policy_t policy;
        std::memset(&policy, 0, sizeof policy);
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
        policy.ssrc.type = ssrc_specific;
        policy.ssrc.value = ssrc;
        policy.key = material;
        policy.window_size = 128;
        policy.allow_repeat_tx = 0;
        policy.next = nullptr;
        const srtp_err_status_t status = srtp_create(&session_, &policy);
        volatile std::uint8_t* wipe = material;
        for (std::size_t i = 0; i < sizeof material; ++i) wipe[i] = 0;
        if (status != srtp_err_status_ok) {
            ReleaseLibrary();
            throw std::runtime_error(std::string("libsrtp2 refused the ") +
                                     (direction == EDirection::kSend ? "sending" : "receiving") +
                                     " context (status " + std::to_string(status) + ")");
        }
    }
    ~CSrtpContext() {
        srtp_dealloc(session_);
        ReleaseLibrary();
    }
    CSrtpContext(const CSrtpContext&) = delete;
    CSrtpContext& operator=(const CSrtpContext&) = delete;

    // Copies the packet into `out` and runs `operation` on it there.
    template <typename Operation>
    srtp_err_status_t Run(Operation operation, std::span<const std::uint8_t> packet,
                          std::span<std::uint8_t> out, std::size_t headroom, std::size_t& length) {
        if (packet.size() > kSrtpMaxPacketBytes || out.size() < packet.size() + headroom)
            return srtp_err_status_bad_param;
        if (!packet.empty()) std::memmove(out.data(), packet.data(), packet.size());
        int size = static_cast<int>(packet.size());
        const srtp_err_status_t status = operation(session_, out.data(), &size);
        if (status != srtp_err_status_ok) {
            // Whatever libsrtp left there did not authenticate.
            std::memset(out.data(), 0, packet.size() + headroom);
            return status;
        }
        length = static_cast<std::size_t>(size);
        return status;
    }

private:
    srtp_t session_ = nullptr;
};

CSrtpSender::CSrtpSender(const CSrtpMasterKey& key, std::uint32_t ssrc)
    : context_(std::make_unique<CSrtpContext>(key, ssrc, EDirection::kSend)) {}
CSrtpSender::~CSrtpSender() = default;
CSrtpSender::CSrtpSender(CSrtpSender&&) noexcept = default;
CSrtpSender& CSrtpSender::operator=(CSrtpSender&&) noexcept = default;

std::optional<std::size_t> CSrtpSender::ProtectRtp(std::span<const std::uint8_t> packet,
                                                   std::span<std::uint8_t> out) {
    std::size_t length = 0;
    if (context_->Run(srtp_protect, packet, out, kSrtpProtectHeadroom, length) !=
        srtp_err_status_ok)
        return std::nullopt;
    return length;
}

std::optional<std::size_t> CSrtpSender::ProtectRtcp(std::span<const std::uint8_t> packet,
                                                    std::span<std::uint8_t> out) {
    std::size_t length = 0;
    if (context_->Run(srtp_protect_rtcp, packet, out, kSrtpProtectHeadroom, length) !=
        srtp_err_status_ok)
        return std::nullopt;
    return length;
}

CSrtpReceiver::CSrtpReceiver(const CSrtpMasterKey& key, std::uint32_t ssrc)
    : context_(std::make_unique<CSrtpContext>(key, ssrc, EDirection::kReceive)) {}
CSrtpReceiver::~CSrtpReceiver() = default;
CSrtpReceiver::CSrtpReceiver(CSrtpReceiver&&) noexcept = default;
CSrtpReceiver& CSrtpReceiver::operator=(CSrtpReceiver&&) noexcept = default;

std::optional<std::size_t> CSrtpReceiver::UnprotectRtp(std::span<const std::uint8_t> packet,
                                                       std::span<std::uint8_t> out) {
    std::size_t length = 0;
    const srtp_err_status_t status = context_->Run(srtp_unprotect, packet, out, 0, length);
    if (status != srtp_err_status_ok) {
        Count(drops_, status);
        return std::nullopt;
    }
    return length;
}

std::optional<std::size_t> CSrtpReceiver::UnprotectRtcp(std::span<const std::uint8_t> packet,
                                                        std::span<std::uint8_t> out) {
    std::size_t length = 0;
    const srtp_err_status_t status = context_->Run(srtp_unprotect_rtcp, packet, out, 0, length);
    if (status != srtp_err_status_ok) {
        Count(drops_, status);
        return std::nullopt;
    }
    return length;
}

}  // namespace tonvel::tool
