#pragma once
// What the realtime tests share: reading a part stream to its end while the
// loopback server runs, describing parts, and the service's events as text.
#include <qcoro/qcorotask.h>

#include <string>
#include <vector>

#include "quillo/async/MainThread.h"
#include "quillo/testing/LoopbackWebSocketServer.h"
#include "../Session/TranscriptionPartReader.h"

namespace quillo::inference::transcribe::realtime::testing {

using session::testing::StreamOutcome;
using quillo::testing::LoopbackWebSocketServer;

// "partial:<text>", "streaming:<confirmed>|<provisional>", "complete:<text>".
inline std::string describe(const TranscriptionPart &part)
{
    return std::visit(
        [](const auto &value) -> std::string {
            using V = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<V, TranscriptionPart::Partial>)
                return "partial:" + value.text;
            else if constexpr (std::is_same_v<V, TranscriptionPart::Streaming>)
                return "streaming:" + value.confirmed + "|" + value.provisional;
            else if constexpr (std::is_same_v<V, TranscriptionPart::Segment>)
                return "segment:" + value.text;
            else
                return "complete:" + value.text;
        },
        part.value());
}

inline std::vector<std::string> describe(const std::vector<TranscriptionPart> &parts)
{
    std::vector<std::string> out;
    for (const auto &part : parts)
        out.push_back(describe(part));
    return out;
}

// Waits (bounded) for a running read to end and returns what it read.
inline std::optional<StreamOutcome> finished(QCoro::Task<StreamOutcome> &reading)
{
    if (!LoopbackWebSocketServer::waitUntil([&] { return reading.isReady(); }))
        return std::nullopt;
    return async::runToCompletion(std::move(reading));
}

inline QByteArray event(const std::string &json)
{
    return QByteArray::fromStdString(json);
}

} // namespace quillo::inference::transcribe::realtime::testing
