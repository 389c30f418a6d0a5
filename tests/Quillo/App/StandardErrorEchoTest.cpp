/*
 * Runs StandardErrorEcho::decide over a table of terminal states and variable values and compares
 * each answer with the expected one.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "quillo/shell/StandardErrorEcho.h"

namespace {

using quillo::shell::StandardErrorEcho;

struct EchoCase {
    const char *name;
    bool terminal;
    // nullopt stands for a variable that is not set; an empty string is one set to nothing. In
    // both cases the terminal decides.
    std::optional<std::string> variable;
    bool echoes;
};

class StandardErrorEchoTest : public ::testing::TestWithParam<EchoCase> {};

TEST_P(StandardErrorEchoTest, Decides)
{
    const auto &c = GetParam();
    EXPECT_EQ(StandardErrorEcho::decide(c.terminal, c.variable), c.echoes);
}

// A recognised value beats the terminal: " Yes " echoes on a pipe, "OFF" silences a terminal. Row
// names become test names, so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, StandardErrorEchoTest,
    ::testing::Values(EchoCase{"terminal_without_variable_echoes", true, std::nullopt, true},
                      EchoCase{"pipe_without_variable_stays_quiet", false, std::nullopt, false},
                      EchoCase{"pipe_asked_with_one_echoes", false, "1", true},
                      EchoCase{"pipe_asked_with_words_in_any_case_echoes", false, " Yes ", true},
                      EchoCase{"terminal_turned_off_stays_quiet", true, "0", false},
                      EchoCase{"terminal_turned_off_by_word_stays_quiet", true, "OFF", false},
                      EchoCase{"unknown_value_leaves_the_terminal_to_decide", false, "maybe", false},
                      EchoCase{"empty_value_leaves_the_terminal_to_decide", true, "", true}),
    [](const auto &row) { return std::string(row.param.name); });

} // namespace
