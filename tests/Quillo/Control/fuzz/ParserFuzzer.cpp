// Feeds arbitrary bytes to the request parser, split where the input's first
// byte says, and finishes it; checks that what it returns holds together.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "quillo/control/HttpRequestParser.h"

using namespace quillo::control;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t step = std::size_t(data[0]) + 1;
    const std::string_view bytes(reinterpret_cast<const char *>(data) + 1, size - 1);
    HttpRequestParser parser;
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        auto outcome = parser.feed(bytes.substr(at, step));
        if (const auto *request = std::get_if<HttpRequest>(&outcome)) {
            if (request->method.empty() || request->target.empty() ||
                request->text.size() > HttpRequestParser::kMaxRequestBytes ||
                bytes.substr(0, request->text.size()) != request->text)
                std::abort();
        }
    }
    auto last = parser.finish();
    if (const auto *request = std::get_if<HttpRequest>(&last))
        if (request->method.empty() || request->target.empty())
            std::abort();
    (void)parseRequestLine(bytes);
    return 0;
}
