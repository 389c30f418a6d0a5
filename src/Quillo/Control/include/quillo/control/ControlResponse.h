#pragma once
// The one reply value of the local control API: a status code, a body and its
// content type. The constructors fix the form of every body: JSON written
// compactly, and the fixed bodies ({"status": "ok"}, {"error": message}) with
// one blank after each colon. A plain value; any thread.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace quillo::control {

struct ControlResponse {
    static constexpr std::string_view kJsonContentType = "application/json";

    int status = 200;
    std::string body;
    std::string contentType = std::string(kJsonContentType);

    // `value` written compactly (no key order is promised). A value that
    // cannot be written (a NaN or an infinity, text that is not UTF-8) gives
    // 500 {"error": "JSON encoding failed"} whatever `status` asked for.
    static ControlResponse json(const nlohmann::json &value, int status = 200);
    // {"error": message}, the message as a JSON string: quotation marks,
    // backslashes and control characters escaped, everything else as it is
    // (ill-formed UTF-8 becomes U+FFFD).
    static ControlResponse error(std::string_view message, int status);
    // 200 {"status": "ok"}.
    static ControlResponse ok();
    // 404 {"error": "Not found"}.
    static ControlResponse notFound();

    friend bool operator==(const ControlResponse &, const ControlResponse &) = default;
};

} // namespace quillo::control
