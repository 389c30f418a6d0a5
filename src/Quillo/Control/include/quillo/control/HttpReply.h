#pragma once
// The bytes the control server writes: the reason phrase of a status code and
// one whole reply (status line, Content-Type, Content-Length in bytes,
// "Connection: close", blank line, body). Pure; any thread.
#include <string>
#include <string_view>

namespace quillo::control {

struct HTTPStatus {
    // "OK", "Created", "No Content", "Bad Request", "Unauthorized", "Not
    // Found", "Internal Server Error", "Not Implemented"; "Unknown" for every
    // other code.
    static std::string_view text(int code);
};

std::string formatReply(int status, std::string_view body, std::string_view contentType);

// The interim reply a client that sent "Expect: 100-continue" waits for.
inline constexpr std::string_view kContinueReply = "HTTP/1.1 100 Continue\r\n\r\n";

} // namespace quillo::control
