/*
 * Turns the XML of an update feed into a list of items and picks the one to offer. parseAppcast
 * walks the children of the root element and hands each item to readItem, which insists on a
 * version, an address and a signature; one bad item fails the whole feed. newestUpdate then works
 * on the parsed list alone. Elements with unknown names are skipped at both levels, so a feed may
 * carry more than is read here.
 */
#include "quillo/update/Appcast.h"

#include <QXmlStreamReader>

#include <charconv>

#include "quillo/update/Version.h"

namespace quillo::update {

namespace {

// The whole text must be a number: "12 kB" stops at the space and gives nullopt, as does a value
// beyond 64 bits.
std::optional<std::uint64_t> lengthOf(const std::string &text)
{
    std::uint64_t value = 0;
    const auto *end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end || text.empty())
        return std::nullopt;
    return value;
}

Result<AppcastItem, std::string> readItem(QXmlStreamReader &xml)
{
    AppcastItem item;
    std::string length;
    while (xml.readNextStartElement()) {
        const auto name = xml.name();
        std::string *field = nullptr;
        if (name == u"version")
            field = &item.version;
        else if (name == u"displayVersion")
            field = &item.displayVersion;
        else if (name == u"url")
            field = &item.url;
        else if (name == u"length")
            field = &length;
        else if (name == u"signature")
            field = &item.signature;
        else if (name == u"minimumSystem")
            field = &item.minimumSystem.emplace();
        // An unknown element is consumed with everything inside it; otherwise its children would
        // be read as fields of this item.
        if (!field) {
            xml.skipCurrentElement();
            continue;
        }
        *field = xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement).trimmed().toStdString();
        if (xml.hasError())
            break;
    }
    // Looked at before the fields, so that a document cut short reports its XML error and not a
    // missing version.
    if (xml.hasError())
        return fail(xml.errorString().toStdString());
    if (item.version.empty())
        return fail(std::string("an item has no version"));
    if (item.url.empty())
        return fail("the item " + item.version + " has no archive address");
    if (item.signature.empty())
        return fail("the item " + item.version + " has no signature");
    // A missing or empty length is accepted and leaves the item's default; only text that is
    // present and unreadable is refused.
    if (!length.empty()) {
        const auto value = lengthOf(length);
        if (!value)
            return fail("the item " + item.version + " has an unreadable length");
        item.length = *value;
    }
    if (item.displayVersion.empty())
        item.displayVersion = item.version;
    return item;
}

} // namespace

Result<std::vector<AppcastItem>, std::string> parseAppcast(const QByteArray &document)
{
    QXmlStreamReader xml(document);
    if (!xml.readNextStartElement())
        return fail(xml.hasError() ? xml.errorString().toStdString() : std::string("the document is empty"));
    if (xml.name() != u"appcast")
        return fail(std::string("the document is not an update feed"));
    std::vector<AppcastItem> items;
    while (xml.readNextStartElement()) {
        if (xml.name() != u"item") {
            xml.skipCurrentElement();
            continue;
        }
        auto item = readItem(xml);
        if (!item)
            return fail(item.error());
        items.push_back(std::move(*item));
    }
    // The loop also ends on an XML error, so the items gathered up to there must not be returned
    // as a complete feed.
    if (xml.hasError())
        return fail(xml.errorString().toStdString());
    return items;
}

std::optional<AppcastItem> newestUpdate(const std::vector<AppcastItem> &items, const std::string &runningVersion,
                                        const std::string &systemVersion)
{
    const AppcastItem *newest = nullptr;
    for (const auto &item : items) {
        // Only strictly newer versions pass: with 1.9 running, 1.10 is kept and 1.9.0 is dropped.
        if (compareVersions(item.version, runningVersion) <= 0)
            continue;
        if (item.minimumSystem && compareVersions(*item.minimumSystem, systemVersion) > 0)
            continue;
        // Of two items with equal versions the earlier one in the feed stays.
        if (!newest || compareVersions(item.version, newest->version) > 0)
            newest = &item;
    }
    if (!newest)
        return std::nullopt;
    return *newest;
}

} // namespace quillo::update
