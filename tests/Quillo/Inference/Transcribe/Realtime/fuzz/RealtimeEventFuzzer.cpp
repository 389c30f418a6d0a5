// Any received text message as a server event of the JSON realtime dialects,
// read as the session transport reads it: the parts each dialect makes of it
// hold valid UTF-8, and the event's compact form reads back as the same event.
#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "quillo/bridge/Utf8Validity.h"
#include "quillo/inference/transcribe/realtime/DashScopeRealtimeAdapter.h"
#include "quillo/inference/transcribe/realtime/OpenAIRealtimeAdapter.h"

using namespace quillo;
using namespace quillo::inference::transcribe;

// Parses the fuzzer's bytes as JSON and lets through objects only. Each object must survive being
// written compactly and parsed again, and one with a string type then goes to both adapters. A
// broken rule calls abort, which the fuzzer reports as a crash, while input that is merely
// unusable returns 0.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray frame(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    QJsonParseError error{};
    const auto document = QJsonDocument::fromJson(frame, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return 0;
    const QJsonObject event = document.object();
    const std::string compact = session::compactJson(event);
    const auto reread = QJsonDocument::fromJson(QByteArray::fromStdString(compact));
    if (!reread.isObject() || reread.object() != event)
        std::abort();

    // The round trip above covers events without a string type too; the adapters need the type as
    // an argument, so such events stop here.
    const auto typeValue = event.value(QStringLiteral("type"));
    if (!typeValue.isString())
        return 0;
    const QString type = typeValue.toString();
    const realtime::OpenAIRealtimeAdapter openai;
    const realtime::DashScopeRealtimeAdapter dashscope;
    // The casts give both list elements one pointer type, without which the range-for could not
    // deduce its list.
    for (const session::RealtimeSessionAdapter *adapter : {static_cast<const session::RealtimeSessionAdapter *>(&openai),
                                                           static_cast<const session::RealtimeSessionAdapter *>(&dashscope)}) {
        // Two adapters times two processing sets makes four parses of each event.
        for (const AppliedProcessing requested : {AppliedProcessing{}, AppliedProcessing{AppliedProcessing::itn}}) {
            const auto part = adapter->parseMessage(event, type, requested);
            if (part && !unicode::isValidUtf8(part->displayText()))
                std::abort();
            // A part that is not complete gives null here, and the language is checked only when
            // the result has one.
            if (const auto *result = part ? part->completeResult() : nullptr)
                if (!unicode::isValidUtf8(result->text) || (result->language && !unicode::isValidUtf8(*result->language)))
                    std::abort();
        }
        (void)adapter->isCompletionSignal(event, type);
    }
    return 0;
}
