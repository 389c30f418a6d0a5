/*
 * Checks the two steps of finding an update: parseAppcast turns the XML feed into items or an
 * error text, and newestUpdate picks from such items the one to offer for a running version and a
 * system version. The parsing tests feed literal documents. The choosing test builds its items
 * directly, so it does not depend on the parser.
 */
#include <gtest/gtest.h>

#include "quillo/update/Appcast.h"

using namespace quillo::update;

namespace {

// Fills the fields the parser insists on from the version alone. Without a minimumSystem the item
// fits any system in the table below.
AppcastItem item(std::string version, std::optional<std::string> minimumSystem = std::nullopt)
{
    AppcastItem result;
    result.version = version;
    result.displayVersion = version;
    result.url = "https://example.org/" + version + ".tar.gz";
    result.signature = "c2ln";
    result.minimumSystem = std::move(minimumSystem);
    return result;
}

// The first item has all fields, with spaces around its address that must be trimmed and a nested
// unknown element that must be skipped whole. The second gives only the required ones: its display
// version falls back to the version, its length to 0, and its minimum system stays empty.
TEST(AppcastParse, ReadsEveryItemWithDefaults)
{
    const QByteArray feed = R"(<?xml version="1.0" encoding="utf-8"?>
<appcast>
  <title>Quillo</title>
  <item>
    <version>2.1.0</version>
    <displayVersion>2.1</displayVersion>
    <url> https://example.org/quillo-2.1.0.tar.gz </url>
    <length>12345</length>
    <signature>c2lnbmF0dXJl</signature>
    <minimumSystem>12</minimumSystem>
    <notes><p>Unknown elements are skipped.</p></notes>
  </item>
  <item>
    <version>2.0.0</version>
    <url>quillo-2.0.0.tar.gz</url>
    <signature>c2ln</signature>
  </item>
</appcast>)";
    const auto items = parseAppcast(feed);
    ASSERT_TRUE(items) << items.error();
    ASSERT_EQ(items->size(), 2u);
    const auto &first = (*items)[0];
    EXPECT_EQ(first.version, "2.1.0");
    EXPECT_EQ(first.displayVersion, "2.1");
    EXPECT_EQ(first.url, "https://example.org/quillo-2.1.0.tar.gz");
    EXPECT_EQ(first.length, 12345u);
    EXPECT_EQ(first.signature, "c2lnbmF0dXJl");
    EXPECT_EQ(first.minimumSystem, std::optional<std::string>("12"));
    const auto &second = (*items)[1];
    EXPECT_EQ(second.displayVersion, "2.0.0");
    EXPECT_EQ(second.length, 0u);
    EXPECT_EQ(second.minimumSystem, std::nullopt);
}

// One bad item makes the whole parse fail. Each item row leaves out or spoils one thing, so the
// reason can be matched to it; "12 bytes" shows that a length with trailing text is refused, not
// read as 12.
TEST(AppcastParse, RefusesWhatIsNotAFeed)
{
    const struct {
        const char *document;
        const char *reason;
    } cases[] = {
        {"", "Premature end of document"},
        {"<appcast><item>", "Premature end of document"},
        {"<html><body>Not here</body></html>", "not an update feed"},
        {"<appcast><item><url>https://x/a.tar.gz</url><signature>c2ln</signature></item></appcast>", "no version"},
        {"<appcast><item><version>2</version><signature>c2ln</signature></item></appcast>", "no archive address"},
        {"<appcast><item><version>2</version><url>https://x/a</url></item></appcast>", "no signature"},
        {"<appcast><item><version>2</version><url>https://x/a</url><signature>c2ln</signature>"
         "<length>12 bytes</length></item></appcast>",
         "unreadable length"},
        {"<appcast><item><version>2<b>x</b></version></item></appcast>", ""},
    };
    for (const auto &c : cases) {
        const auto items = parseAppcast(QByteArray(c.document));
        // This has to be an ASSERT, because error() below may only be read when there is no value.
        ASSERT_FALSE(items) << c.document;
        EXPECT_NE(items.error().find(c.reason), std::string::npos) << items.error();
    }
}

TEST(AppcastNewest, OffersOnlyTheNewestNewerItemTheSystemCanRun)
{
    const std::vector<AppcastItem> items{item("1.9.0"), item("2.1.0"), item("2.0.5"), item("3.0.0", "13"),
                                         item("2.2.0", "12")};
    const struct {
        const char *running;
        const char *system;
        std::optional<std::string> expected;
    } cases[] = {
        {"1.0.0", "12", "2.2.0"},
        {"1.0.0", "13", "3.0.0"},
        {"2.1.0", "11", std::nullopt}, // 2.2.0 needs system 12
        {"2.2.0", "12", std::nullopt}, // equal is no update
        {"2.3", "12", std::nullopt},   // older ones are no downgrade
        {"2.0.5", "11", "2.1.0"},
        {"3.0.0", "13", std::nullopt},
    };
    for (const auto &c : cases) {
        const auto found = newestUpdate(items, c.running, c.system);
        // Reduces the found item to its version, so that "no update" and a wrong choice are both
        // compared and printed as one optional text.
        EXPECT_EQ(found ? std::optional<std::string>(found->version) : std::nullopt, c.expected)
            << c.running << " on " << c.system;
    }
    EXPECT_EQ(newestUpdate({}, "1.0", "12"), std::nullopt);
}

} // namespace
