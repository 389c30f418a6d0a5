#pragma once
// Reads one HTTP/1.1 request from the bytes of a connection as they arrive.
// A request is whole when its header has ended (the first blank line) and the
// bytes its Content-Length announces have followed; a request without a
// Content-Length has as its body whatever arrived together with the header.
// When the peer finishes sending before the header has ended, what arrived is
// the request line and headers of a request without a body. At most
// kMaxRequestBytes in all; a request that is or announces more is refused
// with 413 before any of it is handled. Only the request line and the
// Content-Length and Expect headers matter here; header lines are
// otherwise kept as sent. Pure; one parser per connection; any thread.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quillo::control {

struct HttpRequest {
    // The first two space-separated fields of the request line, verbatim
    // (the target keeps its query).
    std::string method;
    std::string target;
    // Header lines in order: the name as sent, the value without the blanks
    // around it. Lines without a colon are left out.
    std::vector<std::pair<std::string, std::string>> headers;
    // Absent when the request had no blank line after its header.
    std::optional<std::string> body;
    // Every byte the request consisted of, body included.
    std::string text;

    // The values of the headers named `name` (compared without case), in order.
    std::vector<std::string_view> headerValues(std::string_view name) const;
};

class HttpRequestParser {
public:
    static constexpr std::size_t kMaxRequestBytes = 65536;

    struct NeedMore {
        // True once, when the header asked "Expect: 100-continue" and the
        // body is still to come: the peer waits for the interim reply.
        bool sendContinue = false;
    };
    struct Refused {
        // 400 (bad request line, bad Content-Length) or 413 (too large).
        int status = 400;
    };
    using Outcome = std::variant<NeedMore, HttpRequest, Refused>;

    // More bytes of the connection. After a request or a refusal, the parser
    // stays there and further bytes are ignored.
    Outcome feed(std::string_view bytes);
    // The peer sent its last byte. Nothing at all, or a header that ended
    // with its body still short, leaves nothing to answer: `Abandoned`.
    struct Abandoned {};
    std::variant<HttpRequest, Refused, Abandoned> finish();

private:
    Outcome advance();
    Outcome complete(std::size_t headEnd, std::size_t requestEnd);

    std::string m_buffer;
    // Where the blank line starts, once found.
    std::optional<std::size_t> m_headEnd;
    std::optional<std::size_t> m_contentLength;
    bool m_continueSent = false;
    bool m_requestLineChecked = false;
    std::optional<Outcome> m_done;
};

// The request line's method and target: the text before the first CR LF cut
// at spaces, empty fields dropped; nothing when fewer than two fields remain.
std::optional<std::pair<std::string, std::string>> parseRequestLine(std::string_view line);

} // namespace quillo::control
