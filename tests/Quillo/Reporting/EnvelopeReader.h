/*
 * Test-side parser for the newline-framed body that the reporting client posts: a JSON header
 * line, then for each item a JSON header line and a payload of the declared length. Reading runs
 * front to back and stops at the first fault, so a caller must look at the valid flag before
 * relying on the items.
 */
#pragma once
// Splits a received envelope into its header and items, checking every
// item's declared length against the bytes that follow it.
#include <QByteArray>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace quillo::reporting::testing {

struct ReadItem {
    nlohmann::json header;
    std::string payload;
    nlohmann::json json() const { return nlohmann::json::parse(payload); }
};

struct ReadEnvelope {
    nlohmann::json header;
    std::vector<ReadItem> items;
    // Stays false on every early return; items then holds just those read before the fault.
    bool valid = false;

    // The pointer refers into items, so it must not outlive this envelope.
    const ReadItem *first(const std::string &type) const
    {
        for (const auto &item : items) {
            // value() throws unless the header is an object, which readEnvelope checks before it
            // stores an item.
            if (item.header.value("type", "") == type)
                return &item;
        }
        return nullptr;
    }
};

inline ReadEnvelope readEnvelope(const QByteArray &body)
{
    ReadEnvelope envelope;
    const std::string text = body.toStdString();
    std::size_t position = text.find('\n');
    if (position == std::string::npos)
        return envelope;
    // With exceptions off, bad JSON becomes a discarded value, which the is_object() test at the
    // end turns into an invalid envelope.
    envelope.header = nlohmann::json::parse(text.substr(0, position), nullptr, false);
    ++position;
    while (position < text.size()) {
        const auto end = text.find('\n', position);
        if (end == std::string::npos)
            return envelope;
        ReadItem item;
        item.header = nlohmann::json::parse(text.substr(position, end - position), nullptr, false);
        if (!item.header.is_object() || !item.header.contains("length"))
            return envelope;
        const auto length = item.header["length"].get<std::size_t>();
        position = end + 1;
        if (position + length > text.size())
            return envelope;
        // Taken by length, not up to a newline, because a payload such as a log file contains
        // newlines itself.
        item.payload = text.substr(position, length);
        position += length;
        // The newline after the last payload is optional; between items it is required.
        if (position < text.size()) {
            if (text[position] != '\n')
                return envelope;
            ++position;
        }
        envelope.items.push_back(std::move(item));
    }
    envelope.valid = envelope.header.is_object();
    return envelope;
}

} // namespace quillo::reporting::testing
