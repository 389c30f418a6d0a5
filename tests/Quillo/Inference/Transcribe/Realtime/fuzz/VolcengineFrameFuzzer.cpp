// Any received message as a Volcengine server frame: parsing gives a frame
// whose fields fit the header's nibbles and whose payload stays within the
// inflation cap, or a refusal with its fixed text. A client frame built around
// the bytes reads back as the same payload.
#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "quillo/inference/transcribe/realtime/VolcengineBinaryProtocol.h"

using quillo::inference::transcribe::realtime::VolcengineBinaryProtocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray message(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    auto frame = VolcengineBinaryProtocol::parseServerFrame(message);
    if (frame) {
        if (frame->messageType > 15 || frame->flags > 15 ||
            frame->payload.size() > VolcengineBinaryProtocol::kMaxInflatedPayloadBytes ||
            frame->sequence.has_value() != ((frame->flags & VolcengineBinaryProtocol::kHasSequenceFlag) != 0))
            std::abort();
    } else if (frame.error().describe().empty() || frame.error().caseDescription().empty()) {
        std::abort();
    }

    // The client's own frames share the header layout: an audio frame around
    // the message parses as a frame of that type carrying it unchanged.
    const QByteArray audio = VolcengineBinaryProtocol::audioOnlyRequest(message, (size & 1) != 0);
    auto echoed = VolcengineBinaryProtocol::parseServerFrame(audio);
    if (!echoed || echoed->messageType != VolcengineBinaryProtocol::kAudioOnlyRequest || echoed->payload != message)
        std::abort();
    return 0;
}
