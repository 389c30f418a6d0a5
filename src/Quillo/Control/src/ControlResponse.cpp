#include "quillo/control/ControlResponse.h"

#include <cmath>

namespace quillo::control {
namespace {

// The writer turns NaN and infinities into null; a reply must not quietly
// say something else than its value, so they fail the whole reply instead.
bool hasNonFiniteNumber(const nlohmann::json &value)
{
    switch (value.type()) {
    case nlohmann::json::value_t::number_float:
        return !std::isfinite(value.get<double>());
    case nlohmann::json::value_t::object:
    case nlohmann::json::value_t::array:
        for (const auto &element : value)
            if (hasNonFiniteNumber(element))
                return true;
        return false;
    default:
        return false;
    }
}

} // namespace

ControlResponse ControlResponse::json(const nlohmann::json &value, int status)
{
    if (hasNonFiniteNumber(value))
        return {500, R"({"error": "JSON encoding failed"})"};
    try {
        return {status, value.dump()};
    } catch (const nlohmann::json::type_error &) {
        // Text that is not UTF-8; the reply says so in the fixed body.
        return {500, R"({"error": "JSON encoding failed"})"};
    }
}

ControlResponse ControlResponse::error(std::string_view message, int status)
{
    const std::string quoted =
        nlohmann::json(std::string(message)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return {status, R"({"error": )" + quoted + "}"};
}

ControlResponse ControlResponse::ok()
{
    return {200, R"({"status": "ok"})"};
}

ControlResponse ControlResponse::notFound()
{
    return {404, R"({"error": "Not found"})"};
}

} // namespace quillo::control
