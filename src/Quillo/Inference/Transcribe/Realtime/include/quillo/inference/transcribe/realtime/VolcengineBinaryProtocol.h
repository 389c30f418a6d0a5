#pragma once
// The binary frames of Volcengine's streaming recogniser: a four-byte header
// (version and header size, message type and flags, serialisation and
// compression, reserved), a sequence number in server frames that flag one, a
// big-endian payload size and the payload. Builds the client's configuration
// and audio frames and parses every server frame; knows nothing of sockets,
// JSON or sessions. Stateless and pure; any thread.
//
//   socket.sendBinary(VolcengineBinaryProtocol::audioOnlyRequest(pcm, false));
//   auto frame = VolcengineBinaryProtocol::parseServerFrame(message);
//   if (frame && frame->messageType == VolcengineBinaryProtocol::kFullServerResponse) ...
#include <QByteArray>

#include <cstdint>
#include <optional>
#include <string>

#include "quillo/bridge/Result.h"

namespace quillo::inference::transcribe::realtime {

struct VolcengineBinaryProtocol {
    // Message types.
    static constexpr std::uint8_t kFullClientRequest = 1;
    static constexpr std::uint8_t kAudioOnlyRequest = 2;
    static constexpr std::uint8_t kFullServerResponse = 9;
    static constexpr std::uint8_t kServerError = 15;
    // Flag bits.
    static constexpr std::uint8_t kHasSequenceFlag = 0x1;
    static constexpr std::uint8_t kLastPacketFlag = 0x2;

    // A compressed payload may inflate to at most this many bytes; a larger one
    // is refused like a payload that does not inflate.
    static constexpr qsizetype kMaxInflatedPayloadBytes = 16 * 1024 * 1024;

    struct ServerFrame {
        std::uint8_t messageType = 0;         // 0..15
        std::uint8_t flags = 0;               // 0..15
        std::optional<std::int32_t> sequence; // present when flags bit 0 is set
        QByteArray payload;                   // already inflated
    };

    class ProtocolError {
    public:
        enum class Kind { unsupportedCompression, payloadSizeMismatch, frameTooShort };

        static ProtocolError unsupportedCompression(std::uint8_t method)
        {
            return {Kind::unsupportedCompression, method, 0, 0};
        }
        static ProtocolError payloadSizeMismatch(std::uint64_t expected, std::uint64_t actual)
        {
            return {Kind::payloadSizeMismatch, 0, expected, actual};
        }
        static ProtocolError frameTooShort() { return {Kind::frameTooShort, 0, 0, 0}; }

        Kind kind() const { return m_kind; }
        std::uint8_t compression() const { return m_compression; }
        std::uint64_t expected() const { return m_expected; }
        std::uint64_t actual() const { return m_actual; }

        // "Volcengine unsupported compression method: 2",
        // "Volcengine payload size mismatch: expected 10, got 4",
        // "Volcengine binary frame too short".
        std::string describe() const;
        // The case with its values, for trace lines: "unsupportedCompression(2)",
        // "payloadSizeMismatch(expected: 10, actual: 4)", "frameTooShort".
        std::string caseDescription() const;

        friend bool operator==(const ProtocolError &, const ProtocolError &) = default;

    private:
        ProtocolError(Kind kind, std::uint8_t compression, std::uint64_t expected, std::uint64_t actual)
            : m_kind(kind), m_compression(compression), m_expected(expected), m_actual(actual)
        {
        }

        Kind m_kind;
        std::uint8_t m_compression;
        std::uint64_t m_expected;
        std::uint64_t m_actual;
    };

    // The full client request around `payload` (the session's UTF-8 JSON
    // configuration): 11 10 10 00, the size, the payload.
    static QByteArray fullClientRequest(const QByteArray &payload);
    // An audio-only request around raw PCM: 11 20 00 00 (11 22 00 00 when
    // `isLast`), the size, the audio. The end of the audio is an empty last one.
    static QByteArray audioOnlyRequest(const QByteArray &audio, bool isLast);

    // One received message as a frame, or why it is not one. Bytes after the
    // payload are ignored; a DEFLATE payload (raw, without a zlib or gzip
    // wrapper) is inflated.
    static Result<ServerFrame, ProtocolError> parseServerFrame(const QByteArray &message);
};

} // namespace quillo::inference::transcribe::realtime
