/*
 * Checks the key-value store underneath the settings, first how typed getters convert what is
 * stored, then how the values reach a file and come back. Writes change memory at once and
 * schedule a delayed save on the given clock, while `flush()` and destruction save without
 * waiting. The tests drive that clock by hand, so no real time passes. Content that cannot be
 * understood is preserved, either as a renamed file or as a raw value.
 */
#include "quillo/settings/UserDefaults.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "quillo/async/ManualClock.h"
#include "quillo/testing/TempFolder.h"

using namespace quillo;
using namespace quillo::settings;
using namespace std::chrono_literals;

namespace {

// Returns the whole file for exact comparison. A file that cannot be opened gives an empty string.
std::string readAll(const std::filesystem::path &path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

// Text is read as a number from its leading part: " -12.5kg" skips the space, stops at the "k" and
// gives -12.5, which truncates toward zero to -12. Words such as YES are true as Booleans yet 0 as
// numbers, so the Boolean is not simply derived from the number.
TEST(UserDefaultsReaders, ConvertStoredValuesLikeThePreferencesStore)
{
    struct Case {
        const char *name;
        DefaultsValue stored;
        std::optional<std::string> string;
        std::int64_t integer;
        double number;
        bool boolean;
    };
    const Case cases[] = {
        {"text NO is false", std::string("NO"), "NO", 0, 0, false},
        {"text YES is true", std::string("YES"), "YES", 0, 0, true},
        {"text true is true", std::string("true"), "true", 0, 0, true},
        {"text false is false", std::string("false"), "false", 0, 0, false},
        {"leading zeros then a digit", std::string("  007"), "  007", 7, 7, true},
        {"signed decimal text", std::string(" -12.5kg"), " -12.5kg", -12, -12.5, true},
        {"text zero", std::string("0.0"), "0.0", 0, 0, false},
        {"plus sign", std::string("+3"), "+3", 3, 3, true},
        {"bool true", true, "1", 1, 1, true},
        {"bool false", false, "0", 0, 0, false},
        {"integer", std::int64_t{58}, "58", 58, 58, true},
        {"zero", std::int64_t{0}, "0", 0, 0, false},
        {"float truncates", -42.75, "-42.75", -42, -42.75, true},
        {"data is never text or a number", DefaultsData{"abc"}, std::nullopt, 0, 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto defaults = UserDefaults::inMemory();
        defaults->setObject("k", c.stored);
        EXPECT_EQ(defaults->string("k"), c.string);
        EXPECT_EQ(defaults->integer("k"), c.integer);
        EXPECT_DOUBLE_EQ(defaults->doubleValue("k"), c.number);
        EXPECT_EQ(defaults->boolean("k"), c.boolean);
        // Reports the stored type, not whether a conversion would work: "YES" reads as true but is
        // not a Boolean.
        EXPECT_EQ(defaults->isBoolean("k"), std::holds_alternative<bool>(c.stored));
    }
}

// The numeric and Boolean getters return 0 and false for a missing key, so only `contains()`,
// `object()` or `string()` can tell absence from a stored zero.
TEST(UserDefaultsReaders, MissingKeysAreToldApartFromStoredZeros)
{
    auto defaults = UserDefaults::inMemory();
    EXPECT_FALSE(defaults->contains("k"));
    EXPECT_EQ(defaults->object("k"), nullptr);
    EXPECT_EQ(defaults->string("k"), std::nullopt);
    EXPECT_EQ(defaults->integer("k"), 0);
    EXPECT_FALSE(defaults->boolean("k"));

    defaults->setInteger("k", 0);
    EXPECT_TRUE(defaults->contains("k"));
    EXPECT_EQ(defaults->string("k"), "0");
    defaults->setData("d", "bytes");
    EXPECT_EQ(defaults->data("d"), "bytes");
    EXPECT_EQ(defaults->string("d"), std::nullopt);
    defaults->setString("s", "bytes");
    EXPECT_EQ(defaults->data("s"), std::nullopt) << "text is not data";
    defaults->remove("k");
    EXPECT_FALSE(defaults->contains("k"));
}

TEST(UserDefaultsFile, RoundTripKeepsEveryTypeAndIsPrivate)
{
    quillo::testing::TempFolder folder;
    async::ManualClock clock;
    // The test does not create the inner folder, so saving has to.
    const auto path = folder / "Quillo" / "settings.json";
    {
        auto defaults = UserDefaults::openFile(path, clock);
        EXPECT_EQ(defaults->loadProblem(), std::nullopt);
        defaults->setString("text", "Grüße ⌘");
        // The length is given because the bytes start with a NUL, which would end a plain C string
        // at once. The 0xff byte is not valid UTF-8, so the data cannot be saved as ordinary JSON
        // text.
        defaults->setData("data", std::string("\0\x01\xff{}", 5));
        defaults->setBool("flag", false);
        // This is -(2^53 + 1), which a double cannot represent; a detour through floating point
        // would change it.
        defaults->setInteger("count", -9007199254740993);
        defaults->setFloat("threshold", -42.5f);
        defaults->setDouble("whole", 3.0);
        ASSERT_TRUE(defaults->flush());
    }
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits. What remains is read and write for the owner and nothing
    // for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    auto reopened = UserDefaults::openFile(path, clock);
    EXPECT_EQ(reopened->string("text"), "Grüße ⌘");
    EXPECT_EQ(reopened->data("data"), std::string("\0\x01\xff{}", 5));
    EXPECT_TRUE(reopened->isBoolean("flag"));
    EXPECT_FALSE(reopened->boolean("flag"));
    EXPECT_EQ(reopened->integer("count"), -9007199254740993);
    EXPECT_FLOAT_EQ(reopened->floatValue("threshold"), -42.5f);
    // A whole number written as a float stays a float, not an integer.
    ASSERT_NE(reopened->object("whole"), nullptr);
    EXPECT_TRUE(std::holds_alternative<double>(*reopened->object("whole")));
}

// The clock stands still during the loop, so 50 writes must share one timer. It fires at exactly
// 500 ms: not after 499, but with the one that follows.
TEST(UserDefaultsFile, ABurstOfWritesIsSavedOnceAfterTheQuietPeriod)
{
    quillo::testing::TempFolder folder;
    async::ManualClock clock;
    const auto path = folder / "settings.json";
    auto defaults = UserDefaults::openFile(path, clock, 500ms);
    for (int i = 0; i < 50; ++i)
        defaults->setInteger("counter", i);
    EXPECT_FALSE(std::filesystem::exists(path)) << "nothing is written during the burst";
    EXPECT_EQ(clock.pendingTimers(), 1u);

    clock.advance(499ms);
    EXPECT_FALSE(std::filesystem::exists(path));
    clock.advance(1ms);
    ASSERT_TRUE(std::filesystem::exists(path));
    // The loop ends at 49, so only the last value is saved. The search text also fixes the space
    // after the colon.
    EXPECT_NE(readAll(path).find("\"counter\": 49"), std::string::npos);
    EXPECT_FALSE(defaults->hasUnsavedChanges());

    // Writing an unchanged value schedules nothing.
    defaults->setInteger("counter", 49);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(UserDefaultsFile, PendingChangesAreSavedWhenTheStoreGoesAway)
{
    quillo::testing::TempFolder folder;
    async::ManualClock clock;
    const auto path = folder / "settings.json";
    {
        auto defaults = UserDefaults::openFile(path, clock);
        defaults->setString("language", "zh");
        defaults->setString("gone", "x");
        defaults->remove("gone");
    } // no clock advance: the destructor saves
    // The timer has to be gone as well, since it would otherwise fire for a store that no longer
    // exists.
    EXPECT_EQ(clock.pendingTimers(), 0u);
    auto reopened = UserDefaults::openFile(path, clock);
    EXPECT_EQ(reopened->string("language"), "zh");
    EXPECT_FALSE(reopened->contains("gone"));
}

TEST(UserDefaultsFile, AnUnreadableFileIsMovedAsideNotOverwritten)
{
    quillo::testing::TempFolder folder;
    async::ManualClock clock;
    const auto path = folder / "settings.json";
    // One text is cut off and does not parse; the other is valid JSON but an array instead of an
    // object. Both are treated as unreadable.
    for (const char *contents : {"{\"half\": ", "[1, 2]"}) {
        SCOPED_TRACE(contents);
        // The temporary stream closes at the end of this statement, so the contents are on disk
        // before the store opens the file.
        std::ofstream(path) << contents;
        {
            auto defaults = UserDefaults::openFile(path, clock);
            EXPECT_TRUE(defaults->loadProblem().has_value());
            EXPECT_TRUE(defaults->keys().empty());
            defaults->setBool("fresh", true);
        }
        // In the second round a moved file from the first round already exists and is replaced by
        // the newer one.
        EXPECT_EQ(readAll(folder / "settings.json.unreadable"), contents);
        // The store remains usable after the failed load and saves under the original name.
        EXPECT_TRUE(UserDefaults::openFile(path, clock)->boolean("fresh"));
        std::filesystem::remove(path);
    }
}

// Decodes, encodes and decodes again, so a value that this code does not recognise is not lost
// when the file is rewritten.
TEST(UserDefaultsFile, ValuesOfUnknownShapeAreKeptAsFound)
{
    const auto decoded = UserDefaults::decodeFile(R"({"list": [1, "a"], "odd": {"data": "not base64!"}, "n": null})");
    ASSERT_TRUE(decoded);
    const auto encoded = UserDefaults::decodeFile(UserDefaults::encodeFile(*decoded));
    ASSERT_TRUE(encoded);
    EXPECT_EQ(*encoded, *decoded);
    // The "data" member is not valid base64, so the whole object is kept as raw JSON instead of
    // becoming data.
    EXPECT_TRUE(std::holds_alternative<nlohmann::json>(decoded->at("odd")));
    // A JSON null still counts as a present key.
    EXPECT_TRUE(decoded->count("n"));
}
