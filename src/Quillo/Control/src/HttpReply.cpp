/*
 * Builds a whole HTTP/1.1 reply, head and body, as one string ready to send.
 */
#include "quillo/control/HttpReply.h"

namespace quillo::control {

std::string_view HTTPStatus::text(int code)
{
    switch (code) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    // The phrase is only for human readers, as clients go by the number.
    default:
        return "Unknown";
    }
}

std::string formatReply(int status, std::string_view body, std::string_view contentType)
{
    std::string reply = "HTTP/1.1 ";
    reply += std::to_string(status);
    reply += ' ';
    reply += HTTPStatus::text(status);
    reply += "\r\nContent-Type: ";
    reply += contentType;
    reply += "\r\nContent-Length: ";
    // Counted in bytes, not characters: "é" in UTF-8 counts as 2.
    reply += std::to_string(body.size());
    // Tells the client that no second request can follow on this connection; the empty line ends
    // the head.
    reply += "\r\nConnection: close\r\n\r\n";
    reply += body;
    return reply;
}

} // namespace quillo::control
