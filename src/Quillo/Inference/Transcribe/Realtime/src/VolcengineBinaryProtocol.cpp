/*
 * Encodes and decodes Volcengine's binary web socket frames. Both request builders go through
 * buildFrame, which writes a four-byte header, a big-endian payload size and the payload,
 * uncompressed. parseServerFrame reads the same layout, with an optional sequence number before
 * the size, and inflates the payload when the header asks for it. Lengths are checked before each
 * read, and malformed input comes back as a ProtocolError. No state is kept between frames.
 */
#include "quillo/inference/transcribe/realtime/VolcengineBinaryProtocol.h"

#include <QtGlobal>

#include <zlib.h>

#include <limits>

namespace quillo::inference::transcribe::realtime {

namespace {

using Protocol = VolcengineBinaryProtocol;

constexpr char kVersionAndHeaderSize = 0x11;
// The low nibble holds the compression, as parseServerFrame reads it, and the high nibble holds
// the serialisation.
constexpr char kJsonNoCompression = 0x10;
constexpr char kNoSerialisationNoCompression = 0x00;

QByteArray buildFrame(char typeAndFlags, char serialisation, const QByteArray &payload)
{
    // A 32-bit size field: no caller comes near 4 GiB.
    Q_ASSERT(static_cast<std::uint64_t>(payload.size()) <= std::numeric_limits<std::uint32_t>::max());
    const auto size = static_cast<std::uint32_t>(payload.size());
    QByteArray frame;
    frame.reserve(payload.size() + 8);
    frame.append(kVersionAndHeaderSize);
    frame.append(typeAndFlags);
    frame.append(serialisation);
    frame.append('\0');
    // Writes the size with the highest byte first: a payload of 258 bytes gives 00 00 01 02, and
    // the whole frame is 266 bytes long.
    for (int shift = 24; shift >= 0; shift -= 8)
        frame.append(static_cast<char>((size >> shift) & 0xFF));
    frame.append(payload);
    return frame;
}

// The caller must make sure that four bytes exist at the offset.
std::uint32_t readUInt32BE(const QByteArray &bytes, qsizetype offset)
{
    std::uint32_t value = 0;
    // The cast to an unsigned byte matters where char is signed: 0xFF would otherwise widen to all
    // ones and overwrite the bytes already gathered.
    for (qsizetype i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<std::uint8_t>(bytes[offset + i]);
    return value;
}

std::int32_t readInt32BE(const QByteArray &bytes, qsizetype offset)
{
    // Keeps the bit pattern, so FF FF FF FE reads as -2.
    return static_cast<std::int32_t>(readUInt32BE(bytes, offset));
}

// Raw DEFLATE (RFC 1951) to its bytes; none when the data is not a complete
// stream (inflate reports no progress once the input runs out) or would
// inflate beyond the cap.
std::optional<QByteArray> inflateRaw(const QByteArray &data)
{
    z_stream stream{};
    // Negative window bits tell zlib to expect raw data without a zlib or gzip header.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return std::nullopt;
    // The zlib field is not const by default, but inflate does not write to its input.
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());

    QByteArray out;
    char buffer[16384];
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef *>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END)
            break;
        const auto produced = static_cast<qsizetype>(sizeof buffer - stream.avail_out);
        // Tested before appending, so the output never grows past the cap. The status is
        // overwritten because this chunk may have ended the stream, and the partial output would
        // then be returned as complete.
        if (out.size() + produced > Protocol::kMaxInflatedPayloadBytes) {
            status = Z_MEM_ERROR;
            break;
        }
        out.append(buffer, produced);
    }
    // Every path out of the loop passes here, so zlib's state is released on failure too.
    inflateEnd(&stream);
    if (status != Z_STREAM_END)
        return std::nullopt;
    return out;
}

} // namespace

std::string VolcengineBinaryProtocol::ProtocolError::describe() const
{
    switch (m_kind) {
    case Kind::unsupportedCompression:
        return "Volcengine unsupported compression method: " + std::to_string(m_compression);
    case Kind::payloadSizeMismatch:
        return "Volcengine payload size mismatch: expected " + std::to_string(m_expected) + ", got " +
               std::to_string(m_actual);
    case Kind::frameTooShort:
        return "Volcengine binary frame too short";
    }
    // Covers a value outside the enumerators, which the language allows; caseDescription ends the
    // same way.
    return "Volcengine binary frame too short";
}

std::string VolcengineBinaryProtocol::ProtocolError::caseDescription() const
{
    switch (m_kind) {
    case Kind::unsupportedCompression:
        return "unsupportedCompression(" + std::to_string(m_compression) + ")";
    case Kind::payloadSizeMismatch:
        return "payloadSizeMismatch(expected: " + std::to_string(m_expected) + ", actual: " + std::to_string(m_actual) +
               ")";
    case Kind::frameTooShort:
        return "frameTooShort";
    }
    return "frameTooShort";
}

QByteArray VolcengineBinaryProtocol::fullClientRequest(const QByteArray &payload)
{
    return buildFrame(static_cast<char>(kFullClientRequest << 4), kJsonNoCompression, payload);
}

QByteArray VolcengineBinaryProtocol::audioOnlyRequest(const QByteArray &audio, bool isLast)
{
    // The message type goes in the high nibble and the flags in the low one. Only the final packet
    // carries the last-packet flag.
    const auto typeAndFlags = static_cast<char>((kAudioOnlyRequest << 4) | (isLast ? kLastPacketFlag : 0));
    return buildFrame(typeAndFlags, kNoSerialisationNoCompression, audio);
}

// For example, 11 90 10 00 00 00 00 02 7B 7D has type 9, flags 0, compression 0 and size 2, so the
// payload is the two bytes {}.
Result<VolcengineBinaryProtocol::ServerFrame, VolcengineBinaryProtocol::ProtocolError>
VolcengineBinaryProtocol::parseServerFrame(const QByteArray &message)
{
    if (message.size() < 4)
        return fail(ProtocolError::frameTooShort());
    const auto typeAndFlags = static_cast<std::uint8_t>(message[1]);
    const auto serialisationAndCompression = static_cast<std::uint8_t>(message[2]);
    ServerFrame frame;
    frame.messageType = static_cast<std::uint8_t>(typeAndFlags >> 4);
    frame.flags = static_cast<std::uint8_t>(typeAndFlags & 0x0F);
    const auto compression = static_cast<std::uint8_t>(serialisationAndCompression & 0x0F);

    qsizetype sizeOffset = 4;
    // A sequence number takes bytes 4 to 7 and moves the size field to offset 8, so the shortest
    // valid frame grows from 8 to 12 bytes.
    if (frame.flags & kHasSequenceFlag) {
        if (message.size() < 8)
            return fail(ProtocolError::frameTooShort());
        frame.sequence = readInt32BE(message, 4);
        sizeOffset = 8;
    }
    if (message.size() < sizeOffset + 4)
        return fail(ProtocolError::frameTooShort());
    const std::uint64_t payloadSize = readUInt32BE(message, sizeOffset);
    // Cannot be negative, because the check above guarantees that the size field fits.
    const auto remaining = static_cast<std::uint64_t>(message.size() - (sizeOffset + 4));
    if (remaining < payloadSize)
        return fail(ProtocolError::payloadSizeMismatch(payloadSize, remaining));
    // Bytes beyond the declared size are ignored; only a shortfall is an error.
    const QByteArray payload = message.mid(sizeOffset + 4, static_cast<qsizetype>(payloadSize));

    switch (compression) {
    case 0:
        frame.payload = payload;
        break;
    case 1: {
        auto inflated = inflateRaw(payload);
        // Every inflate failure is reported this way, including truncated data, an empty payload
        // and output over the cap.
        if (!inflated)
            return fail(ProtocolError::unsupportedCompression(1));
        frame.payload = std::move(*inflated);
        break;
    }
    default:
        return fail(ProtocolError::unsupportedCompression(compression));
    }
    return frame;
}

} // namespace quillo::inference::transcribe::realtime
