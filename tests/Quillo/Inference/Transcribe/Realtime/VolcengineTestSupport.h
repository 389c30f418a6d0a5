#pragma once
// What the Volcengine tests share: server frames and result payloads as the
// service sends them, the client's frames as the server received them, and a
// scripted server that answers the client's configuration and last audio frame.
#include <zlib.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quillo/testing/LoopbackWebSocketServer.h"

namespace quillo::inference::transcribe::realtime::testing {

using quillo::testing::LoopbackWebSocketServer;
using quillo::testing::ServerAction;

// A server frame: header 11, type and flags, JSON with `compression`, 00;
// the sequence number when flags bit 0 is set; the size; the payload.
inline QByteArray volcengineFrame(std::uint8_t type, std::uint8_t flags, const QByteArray &payload,
                                  std::uint8_t compression = 0, std::int32_t sequence = 1)
{
    QByteArray frame;
    frame.append('\x11');
    frame.append(static_cast<char>((type << 4) | flags));
    frame.append(static_cast<char>(0x10 | compression));
    frame.append('\0');
    auto appendBE = [&frame](std::uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8)
            frame.append(static_cast<char>((value >> shift) & 0xFF));
    };
    if (flags & 0x1)
        appendBE(static_cast<std::uint32_t>(sequence));
    appendBE(static_cast<std::uint32_t>(payload.size()));
    return frame + payload;
}

inline QByteArray rawDeflate(const QByteArray &data)
{
    z_stream stream{};
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(static_cast<qsizetype>(deflateBound(&stream, static_cast<uLong>(data.size()))), '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.truncate(static_cast<qsizetype>(stream.total_out));
    deflateEnd(&stream);
    return out;
}

struct Utterance {
    std::string text;
    bool definite = false;
};

// {"result":{"text":..., "utterances":[...]}}; no "utterances" when none given.
inline QByteArray resultPayload(const std::string &text, const std::optional<std::vector<Utterance>> &utterances = {})
{
    QJsonObject result{{"text", QString::fromStdString(text)}};
    if (utterances) {
        QJsonArray array;
        for (const auto &utterance : *utterances)
            array.append(QJsonObject{{"text", QString::fromStdString(utterance.text)}, {"definite", utterance.definite}});
        result.insert("utterances", array);
    }
    return QJsonDocument(QJsonObject{{"result", result}, {"audio_info", QJsonObject{{"duration", 1200}}}})
        .toJson(QJsonDocument::Compact);
}

// A partial result (type 9, sequence flag) and the final one (flags 3).
inline ServerAction partialResult(const std::string &text, const std::optional<std::vector<Utterance>> &utterances = {})
{
    return ServerAction::binary(volcengineFrame(9, 1, resultPayload(text, utterances)));
}
inline ServerAction finalResult(const std::string &text)
{
    return ServerAction::binary(volcengineFrame(9, 3, resultPayload(text), 0, -7));
}
inline ServerAction errorFrame(const QByteArray &payload)
{
    return ServerAction::binary(volcengineFrame(15, 0, payload));
}

// One client frame as received: its header bytes and payload.
struct ClientFrame {
    std::uint8_t byte0 = 0, byte1 = 0, byte2 = 0, byte3 = 0;
    std::uint32_t size = 0;
    QByteArray payload;
    bool binary = false;

    bool isConfig() const { return byte1 == 0x10; }
    bool isAudio() const { return byte1 == 0x20; }
    bool isLastAudio() const { return byte1 == 0x22; }
    QJsonObject json() const { return QJsonDocument::fromJson(payload).object(); }
};

inline ClientFrame clientFrame(const quillo::testing::ServerFrame &frame)
{
    ClientFrame out;
    out.binary = frame.kind == quillo::testing::ServerFrame::Kind::binary;
    const QByteArray &data = frame.data;
    if (data.size() < 8)
        return out;
    out.byte0 = static_cast<std::uint8_t>(data[0]);
    out.byte1 = static_cast<std::uint8_t>(data[1]);
    out.byte2 = static_cast<std::uint8_t>(data[2]);
    out.byte3 = static_cast<std::uint8_t>(data[3]);
    for (int i = 4; i < 8; ++i)
        out.size = (out.size << 8) | static_cast<std::uint8_t>(data[i]);
    out.payload = data.mid(8);
    return out;
}

inline std::vector<ClientFrame> clientFrames(const quillo::testing::ServerConnection &connection)
{
    std::vector<ClientFrame> out;
    for (const auto &frame : connection.received)
        out.push_back(clientFrame(frame));
    return out;
}

// Answers the client's configuration frame and its last audio frame.
class VolcengineScript {
public:
    explicit VolcengineScript(LoopbackWebSocketServer &server)
    {
        server.onFrame([this](quillo::testing::ServerConnection &connection, const quillo::testing::ServerFrame &frame) {
            const auto parsed = clientFrame(frame);
            if (parsed.isConfig())
                connection.perform(onConfig);
            else if (parsed.isLastAudio())
                connection.perform(onLastAudio);
        });
    }

    std::vector<ServerAction> onConfig;
    std::vector<ServerAction> onLastAudio;
};

} // namespace quillo::inference::transcribe::realtime::testing
