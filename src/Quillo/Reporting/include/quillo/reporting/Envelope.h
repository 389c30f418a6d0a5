#pragma once
// The reporting service's envelope: a JSON header line, then items, each a
// JSON header line (with the payload's byte length) followed by the payload
// and a line feed. Pure data; the client builds and sends them.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace quillo::reporting {

struct EnvelopeItem {
    nlohmann::json header; // "type" and the item's own fields; "length" is added when serialised
    std::string payload;
};

struct Envelope {
    nlohmann::json header = nlohmann::json::object();
    std::vector<EnvelopeItem> items;

    std::string serialize() const;
};

} // namespace quillo::reporting
