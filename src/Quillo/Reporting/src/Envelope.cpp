#include "quillo/reporting/Envelope.h"

namespace quillo::reporting {

std::string Envelope::serialize() const
{
    // Invalid UTF-8 in a text (a file name, a message) is replaced, never thrown.
    constexpr auto kReplace = nlohmann::json::error_handler_t::replace;
    std::string out = header.dump(-1, ' ', false, kReplace);
    out += '\n';
    for (const auto &item : items) {
        auto itemHeader = item.header;
        itemHeader["length"] = item.payload.size();
        out += itemHeader.dump(-1, ' ', false, kReplace);
        out += '\n';
        out += item.payload;
        out += '\n';
    }
    return out;
}

} // namespace quillo::reporting
