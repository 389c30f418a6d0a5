/*
 * Turns adapter errors into readable messages and JSON objects into compact text.
 */
#include "quillo/inference/transcribe/session/RealtimeSessionAdapter.h"

#include <QJsonDocument>

namespace quillo::inference::transcribe::session {

std::string RealtimeSessionAdapterError::describe() const
{
    switch (m_kind) {
    case Kind::invalidBaseURL:
        // Of the two kinds, this is the one whose message includes the payload.
        return "Invalid base URL: " + m_payload;
    case Kind::jsonEncodingFailed:
        return "Failed to encode JSON message.";
    }
    return "Failed to encode JSON message.";
}

std::string compactJson(const QJsonObject &object)
{
    // The compact form has no indentation or line breaks, and the bytes are UTF-8.
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

} // namespace quillo::inference::transcribe::session
