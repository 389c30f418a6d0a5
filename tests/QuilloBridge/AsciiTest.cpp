// Locale-free ASCII helpers, also under a locale whose case rules differ.
#include "quillo/bridge/Ascii.h"

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "quillo/testing/TempFolder.h"

namespace quillo {
namespace {

struct LowerCase {
    const char *name;
    const char *text;
    const char *lowered;
};

class AsciiLowerTest : public ::testing::TestWithParam<LowerCase> {};

TEST_P(AsciiLowerTest, LowersOnlyAsciiLetters)
{
    EXPECT_EQ(ascii::lowered(GetParam().text), GetParam().lowered);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AsciiLowerTest,
    ::testing::Values(LowerCase{"letters", "DashScope", "dashscope"}, LowerCase{"empty", "", ""},
                      LowerCase{"digits_and_punctuation_stay", "MXFP4-8_bit.JSON", "mxfp4-8_bit.json"},
                      LowerCase{"neighbours_of_the_letters_stay", "@[`{", "@[`{"},
                      // UTF-8 bytes are never touched, so no sequence is broken.
                      LowerCase{"non_ascii_stays", "\xC3\x84RGER \xC4\xB0STANBUL", "\xC3\x84rger \xC4\xB0stanbul"}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(AsciiTest, HexDigitValues)
{
    EXPECT_EQ(ascii::hexDigitValue('0'), 0);
    EXPECT_EQ(ascii::hexDigitValue('9'), 9);
    EXPECT_EQ(ascii::hexDigitValue('a'), 10);
    EXPECT_EQ(ascii::hexDigitValue('F'), 15);
    for (const char c : {'g', 'G', '/', ':', '@', '`', ' ', '\xEF'})
        EXPECT_FALSE(ascii::hexDigitValue(c)) << c;
}

// Builds tr_TR.UTF-8 into a temporary folder, switches the process to it (as a
// Qt application does from the environment at start-up) and switches back.
class TurkishLocale {
public:
    TurkishLocale()
    {
        const auto command = "localedef -i tr_TR -f UTF-8 " + (m_folder / "tr_TR.UTF-8").string() + " >/dev/null 2>&1";
        // localedef reports warnings with a non-zero status: whether the locale
        // loads is what counts.
        (void)std::system(command.c_str());
        ::setenv("LOCPATH", m_folder.path().c_str(), 1);
        m_active = std::setlocale(LC_ALL, "tr_TR.UTF-8") != nullptr;
    }
    ~TurkishLocale()
    {
        std::setlocale(LC_ALL, "C");
        ::unsetenv("LOCPATH");
    }
    bool active() const { return m_active; }

private:
    quillo::testing::TempFolder m_folder;
    bool m_active = false;
};

TEST(AsciiTest, LowerCasingIgnoresATurkishProcessLocale)
{
    TurkishLocale turkish;
    ASSERT_TRUE(turkish.active()) << "tr_TR.UTF-8 could not be built with localedef";
    // The fault this guards against: the C library follows the locale, in
    // which 'I' is not the capital of 'i'.
    ASSERT_NE(std::tolower(static_cast<unsigned char>('I')), 'i');
    EXPECT_EQ(ascii::lowered("QUILLO IDENTIFIER"), "quillo identifier");
    EXPECT_EQ(ascii::toLower('I'), 'i');
}

} // namespace
} // namespace quillo
