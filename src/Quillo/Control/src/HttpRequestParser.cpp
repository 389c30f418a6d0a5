/*
 * Gathers the bytes of one HTTP request and tells after each piece whether it is whole, refused or
 * still incomplete. feed() appends to m_buffer, advance() finds the end of the head and the
 * announced length, and complete() cuts out the parts; finish() decides what the bytes amount to
 * when the peer stops sending. The final outcome is kept in m_done and given again on later calls,
 * which then ignore new bytes. The head's end and the body length are also kept, so later pieces
 * only need a size comparison.
 */
#include "quillo/control/HttpRequestParser.h"

#include <algorithm>

#include "quillo/bridge/Ascii.h"

namespace quillo::control {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kHeadEnd = "\r\n\r\n";

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii::toLower(x) == ascii::toLower(y); });
}

std::string_view trimmed(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The header lines of `head` (the text before the blank line, request line
// included).
std::vector<std::pair<std::string, std::string>> parseHeaders(std::string_view head)
{
    std::vector<std::pair<std::string, std::string>> headers;
    // The first line end closes the request line, so the headers start after it. The last header
    // has no line end within `head`; substr then takes all that is left.
    auto lineEnd = head.find(kLineEnd);
    while (lineEnd != std::string_view::npos) {
        head.remove_prefix(lineEnd + kLineEnd.size());
        lineEnd = head.find(kLineEnd);
        const auto line = head.substr(0, lineEnd);
        const auto colon = line.find(':');
        // Lines without a colon, or starting with one, are skipped rather than refused. The first
        // colon splits: "A: b:c" gives "A" and "b:c".
        if (colon != std::string_view::npos && colon > 0)
            headers.emplace_back(std::string(line.substr(0, colon)), std::string(trimmed(line.substr(colon + 1))));
    }
    return headers;
}

// The announced length: nothing without the header; an error for a value
// that is not a decimal number, or for two that differ.
struct ContentLength {
    std::optional<std::size_t> length;
    bool valid = true;
};

ContentLength contentLength(const HttpRequest &request)
{
    ContentLength result;
    for (const auto value : request.headerValues("Content-Length")) {
        // Twelve digits at most keep the sum below from overflowing a 64-bit size. Signs and lists
        // such as "5, 5" fail the digit test.
        if (value.empty() || value.size() > 12 ||
            !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return {std::nullopt, false};
        std::size_t length = 0;
        for (const char c : value)
            length = length * 10 + std::size_t(c - '0');
        // Repeating the same length is accepted, but 5 and then 6 would leave the end of the body
        // open.
        if (result.length && *result.length != length)
            return {std::nullopt, false};
        result.length = length;
    }
    return result;
}

} // namespace

// The views point into `headers` and hold only while the request lives unchanged.
std::vector<std::string_view> HttpRequest::headerValues(std::string_view name) const
{
    std::vector<std::string_view> values;
    for (const auto &[key, value] : headers)
        if (equalsIgnoringCase(key, name))
            values.emplace_back(value);
    return values;
}

// Returns the method and target, the first two fields between spaces. Extra spaces are skipped and
// the rest is not looked at: "GET  /a HTTP/1.1" gives "GET" and "/a", while "GET" alone gives
// nothing.
std::optional<std::pair<std::string, std::string>> parseRequestLine(std::string_view line)
{
    // Without a line end the whole text is kept, so callers may pass a full buffer or a single
    // line.
    line = line.substr(0, line.find(kLineEnd));
    std::vector<std::string_view> fields;
    while (fields.size() < 2) {
        const auto start = line.find_first_not_of(' ');
        if (start == std::string_view::npos)
            break;
        line.remove_prefix(start);
        const auto end = line.find(' ');
        fields.push_back(line.substr(0, end));
        line.remove_prefix(end == std::string_view::npos ? line.size() : end);
    }
    if (fields.size() < 2)
        return std::nullopt;
    return std::pair{std::string(fields[0]), std::string(fields[1])};
}

HttpRequestParser::Outcome HttpRequestParser::feed(std::string_view bytes)
{
    if (m_done)
        return *m_done;
    m_buffer.append(bytes);
    return advance();
}

HttpRequestParser::Outcome HttpRequestParser::advance()
{
    const auto settle = [this](Outcome outcome) {
        m_done = outcome;
        return outcome;
    };
    // Checked once, as soon as the first line is whole, so that a bad one is refused without
    // waiting for the headers.
    if (!m_requestLineChecked && m_buffer.find(kLineEnd) != std::string::npos) {
        m_requestLineChecked = true;
        if (!parseRequestLine(m_buffer))
            return settle(Refused{400});
    }
    if (!m_headEnd) {
        const auto end = m_buffer.find(kHeadEnd);
        if (end == std::string::npos) {
            if (m_buffer.size() > kMaxRequestBytes)
                return settle(Refused{413});
            return NeedMore{};
        }
        m_headEnd = end;
        HttpRequest probe;
        probe.headers = parseHeaders(std::string_view(m_buffer).substr(0, end));
        const auto announced = contentLength(probe);
        if (!announced.valid)
            return settle(Refused{400});
        m_contentLength = announced.length;
        const std::size_t bodyStart = end + kHeadEnd.size();
        // Judged by the announced length, so a body that is too large is refused before it
        // arrives.
        if (bodyStart + m_contentLength.value_or(0) > kMaxRequestBytes)
            return settle(Refused{413});
        if (m_contentLength && m_buffer.size() < bodyStart + *m_contentLength) {
            bool expectsContinue = false;
            for (const auto value : probe.headerValues("Expect"))
                expectsContinue = expectsContinue || equalsIgnoringCase(value, "100-continue");
            // Asked for only while part of the body is missing, and only once; a client that has
            // sent everything is not waiting for it.
            if (expectsContinue && !m_continueSent) {
                m_continueSent = true;
                return NeedMore{true};
            }
        }
    }
    const std::size_t bodyStart = *m_headEnd + kHeadEnd.size();
    // Without a length, whatever has arrived after the head is the body, and the request is
    // complete at once.
    if (!m_contentLength) {
        if (m_buffer.size() > kMaxRequestBytes)
            return settle(Refused{413});
        return settle(complete(*m_headEnd, m_buffer.size()));
    }
    if (m_buffer.size() < bodyStart + *m_contentLength)
        return NeedMore{};
    // Bytes beyond the announced length are left out: a head ending at 50 puts the body at 54, and
    // with a length of 10 the request ends at 64.
    return settle(complete(*m_headEnd, bodyStart + *m_contentLength));
}

// Both positions count from the start of m_buffer: headEnd is where the blank line's separator
// begins, requestEnd is one past the last body byte.
HttpRequestParser::Outcome HttpRequestParser::complete(std::size_t headEnd, std::size_t requestEnd)
{
    const std::string_view all(m_buffer);
    auto line = parseRequestLine(all.substr(0, headEnd));
    if (!line)
        return Refused{400};
    HttpRequest request;
    request.method = std::move(line->first);
    request.target = std::move(line->second);
    request.headers = parseHeaders(all.substr(0, headEnd));
    request.body = std::string(all.substr(headEnd + kHeadEnd.size(), requestEnd - headEnd - kHeadEnd.size()));
    request.text = std::string(all.substr(0, requestEnd));
    return request;
}

std::variant<HttpRequest, HttpRequestParser::Refused, HttpRequestParser::Abandoned> HttpRequestParser::finish()
{
    if (m_done) {
        if (const auto *request = std::get_if<HttpRequest>(&*m_done))
            return *request;
        return std::get<Refused>(*m_done);
    }
    // Either nothing was sent, or the head is whole and its announced body was cut short.
    if (m_buffer.empty() || m_headEnd)
        return Abandoned{};
    auto line = parseRequestLine(m_buffer);
    if (!line) {
        m_done = Refused{400};
        return Refused{400};
    }
    HttpRequest request;
    request.method = std::move(line->first);
    request.target = std::move(line->second);
    // A buffer that ends in a line end yields one empty last line, which is skipped for want of a
    // colon.
    request.headers = parseHeaders(m_buffer);
    request.text = m_buffer;
    m_done = request;
    return request;
}

} // namespace quillo::control
