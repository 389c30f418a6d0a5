// Resolution of the reporting options from the environment and the
// information file, the reporting address, and the crash marker's text.
#include "quillo/reporting/CrashMarker.h"
#include "quillo/reporting/ReportingAddress.h"
#include "quillo/reporting/ReportingOptions.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "quillo/testing/TempFolder.h"

namespace quillo::reporting {
namespace {

using Env = std::map<std::string, std::string>;

// Builds the lookup that the resolver reads variables through. The callable holds its own copy of
// the map, so it can be made from a temporary. A name that is absent gives nullopt while one set
// to empty text gives an empty string, which lets the tests tell the two cases apart.
paths::EnvLookup lookup(const Env &env)
{
    return [env](const std::string &name) -> std::optional<std::string> {
        const auto found = env.find(name);
        if (found == env.end())
            return std::nullopt;
        return found->second;
    };
}

const Env kDsn{{"QUILLO_SENTRY_DSN", "https://key@example.com/1"}};

// insert() does not overwrite, so an address already in the given map wins over the one in kDsn.
Env withDsn(Env env)
{
    env.insert(kDsn.begin(), kDsn.end());
    return env;
}

TEST(ReportingOptionsTest, NoAddressAnywhereMeansNotStarted)
{
    EXPECT_EQ(resolveReportingOptions(lookup({}), {}), std::nullopt);
    // Empty text in the environment counts as no address, and a boolean in the file is not text,
    // so neither source supplies one.
    EXPECT_EQ(resolveReportingOptions(lookup({{"QUILLO_SENTRY_DSN", ""}}), {{"SENTRY_DSN", InfoValue(true)}}),
              std::nullopt);
}

TEST(ReportingOptionsTest, AnEmptyEnvironmentAddressFallsBackToTheInformationFile)
{
    auto options = resolveReportingOptions(lookup({{"QUILLO_SENTRY_DSN", ""}}),
                                           {{"SENTRY_DSN", std::string("https://k@info.example/7")}});
    ASSERT_TRUE(options);
    EXPECT_EQ(options->dsn, "https://k@info.example/7");
}

TEST(ReportingOptionsTest, DefaultsWhenOnlyAnAddressIsSet)
{
    auto options = resolveReportingOptions(lookup(kDsn), {});
    ASSERT_TRUE(options);
    EXPECT_FALSE(options->debug);
    EXPECT_EQ(options->release, std::nullopt);
    EXPECT_EQ(options->environment, std::nullopt);
    EXPECT_FALSE(options->sendDefaultPii);
    // With a rate of 0 tracing has to be switched on explicitly before any trace is sent.
    EXPECT_EQ(options->tracesSampleRate, 0);
    EXPECT_TRUE(options->enableAppHangTracking);
    EXPECT_EQ(options->appHangTimeoutSeconds, 3);
    EXPECT_TRUE(options->enableUncaughtExceptionReporting);
    // 5 * 1024 * 1024 bytes, that is 5 MiB.
    EXPECT_EQ(options->maxAttachmentSize, 5242880u);
}

// One row of the rule table: the two inputs and a check that looks just at the options the row is
// about. The name doubles as the suffix of the generated test, so it must be unique and made of
// letters, digits and underscores.
struct OptionCase {
    const char *name;
    Env env;
    ApplicationInfo info;
    std::function<void(const ReportingOptions &)> check;

    // GoogleTest finds this friend by argument-dependent lookup and prints the row's name in place
    // of the raw bytes of the struct.
    friend void PrintTo(const OptionCase &c, std::ostream *os) { *os << c.name; }
};

class ReportingOptionRulesTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(ReportingOptionRulesTest, Resolves)
{
    const auto &c = GetParam();
    // The resolver returns nothing without an address, so the standard one is added to every row
    // to let the other options be seen.
    auto options = resolveReportingOptions(lookup(withDsn(c.env)), c.info);
    ASSERT_TRUE(options);
    c.check(*options);
}

// A flag that is set decides even when its text is no known word: "maybe" gives false over the
// file's true. A number that cannot be used is passed over for the next source: "abc" gives way to
// " 0.25\n", which is trimmed to 0.25. A rate out of range is clamped instead, so -2 gives 0 and
// the file's 0.5 is not reached. For timeouts, zero and negative values are passed over, 50 ms is
// raised to 0.1 s, and milliseconds names are read before seconds names, so 2500 ms beats 9 s and
// gives 2.5.
INSTANTIATE_TEST_SUITE_P(
    Rules, ReportingOptionRulesTest,
    ::testing::Values(
        OptionCase{"present_env_flag_that_reads_off_beats_the_file",
                   {{"QUILLO_SENTRY_DEBUG", "maybe"}},
                   {{"SENTRY_DEBUG", InfoValue(true)}},
                   [](const ReportingOptions &o) { EXPECT_FALSE(o.debug); }},
        OptionCase{"flag_words_are_case_blind_but_not_trimmed",
                   {{"QUILLO_SENTRY_DEBUG", "YeS"}, {"QUILLO_SENTRY_SEND_DEFAULT_PII", " 1"}},
                   {},
                   [](const ReportingOptions &o) {
                       // "YeS" matches whatever its case, but the leading space keeps " 1" from
                       // counting as on.
                       EXPECT_TRUE(o.debug);
                       EXPECT_FALSE(o.sendDefaultPii);
                   }},
        OptionCase{"file_flag_as_text_or_boolean_or_other_kind",
                   {},
                   {{"SENTRY_DEBUG", InfoValue(std::string("true"))},
                    {"SENTRY_SEND_DEFAULT_PII", InfoValue(true)},
                    {"SENTRY_ENABLE_APP_HANG_TRACKING", InfoValue(2.0)}},
                   [](const ReportingOptions &o) {
                       // The first two flags are off by default, so a true here can come only from
                       // the file, once given as text and once as a boolean.
                       EXPECT_TRUE(o.debug);
                       EXPECT_TRUE(o.sendDefaultPii);
                       EXPECT_TRUE(o.enableAppHangTracking); // a number is not a flag: the default
                   }},
        OptionCase{"app_hang_tracking_off_through_the_second_name",
                   {{"SENTRY_ENABLE_APP_HANG_TRACKING", "no"}},
                   {{"SENTRY_ENABLE_APP_HANG_TRACKING", InfoValue(true)}},
                   [](const ReportingOptions &o) { EXPECT_FALSE(o.enableAppHangTracking); }},
        OptionCase{"quillo_name_decides_app_hang_tracking_before_the_plain_one",
                   {{"QUILLO_SENTRY_ENABLE_APP_HANG_TRACKING", "1"}, {"SENTRY_ENABLE_APP_HANG_TRACKING", "no"}},
                   {},
                   [](const ReportingOptions &o) { EXPECT_TRUE(o.enableAppHangTracking); }},
        OptionCase{"unparsable_rate_falls_through_to_the_next_name",
                   {{"QUILLO_SENTRY_TRACES_SAMPLE_RATE", "abc"}, {"SENTRY_TRACES_SAMPLE_RATE", " 0.25\n"}},
                   {},
                   [](const ReportingOptions &o) { EXPECT_DOUBLE_EQ(o.tracesSampleRate, 0.25); }},
        OptionCase{"rate_trimmed_of_unicode_spaces_and_line_breaks",
                   {{"QUILLO_SENTRY_TRACES_SAMPLE_RATE", "\u00A00.4\u2028"}},
                   {},
                   [](const ReportingOptions &o) { EXPECT_DOUBLE_EQ(o.tracesSampleRate, 0.4); }},
        OptionCase{"rate_above_one_is_one",
                   {{"QUILLO_SENTRY_TRACES_SAMPLE_RATE", "1.5"}},
                   {},
                   [](const ReportingOptions &o) { EXPECT_EQ(o.tracesSampleRate, 1); }},
        OptionCase{"negative_rate_is_zero",
                   {{"SENTRY_TRACES_SAMPLE_RATE", "-2"}},
                   {{"SENTRY_TRACES_SAMPLE_RATE", InfoValue(0.5)}},
                   [](const ReportingOptions &o) { EXPECT_EQ(o.tracesSampleRate, 0); }},
        OptionCase{"rate_with_trailing_text_or_infinite_does_not_count",
                   {{"QUILLO_SENTRY_TRACES_SAMPLE_RATE", "0.5x"}, {"SENTRY_TRACES_SAMPLE_RATE", "inf"}},
                   {{"SENTRY_TRACES_SAMPLE_RATE", InfoValue(std::string("0.75"))}},
                   [](const ReportingOptions &o) { EXPECT_DOUBLE_EQ(o.tracesSampleRate, 0.75); }},
        OptionCase{"file_rate_number_is_clamped",
                   {},
                   {{"SENTRY_TRACES_SAMPLE_RATE", InfoValue(3.0)}},
                   [](const ReportingOptions &o) { EXPECT_EQ(o.tracesSampleRate, 1); }},
        OptionCase{"milliseconds_below_the_floor_become_a_tenth_of_a_second",
                   {{"SENTRY_APP_HANG_TIMEOUT_MS", "50"}},
                   {},
                   [](const ReportingOptions &o) { EXPECT_DOUBLE_EQ(o.appHangTimeoutSeconds, 0.1); }},
        OptionCase{"zero_seconds_does_not_count_and_the_next_source_is_tried",
                   {{"QUILLO_SENTRY_APP_HANG_TIMEOUT_SECONDS", "0"}, {"SENTRY_APP_HANG_TIMEOUT_SECONDS", "4.5"}},
                   {},
                   [](const ReportingOptions &o) { EXPECT_DOUBLE_EQ(o.appHangTimeoutSeconds, 4.5); }},
        OptionCase{"milliseconds_names_come_before_seconds_names",
                   {{"QUILLO_SENTRY_APP_HANG_TIMEOUT_SECONDS", "9"}, {"SENTRY_APP_HANG_TIMEOUT_MS", "2500"}},
                   {},
                   [](const ReportingOptions &o) { EXPECT_DOUBLE_EQ(o.appHangTimeoutSeconds, 2.5); }},
        OptionCase{"file_timeout_in_milliseconds_is_divided",
                   {{"SENTRY_APP_HANG_TIMEOUT_MS", "-1"}},
                   {{"SENTRY_APP_HANG_TIMEOUT_MS", InfoValue(1500.0)}, {"SENTRY_APP_HANG_TIMEOUT_SECONDS", InfoValue(8.0)}},
                   [](const ReportingOptions &o) { EXPECT_DOUBLE_EQ(o.appHangTimeoutSeconds, 1.5); }},
        OptionCase{"release_and_environment_take_the_first_non_empty_text",
                   {{"QUILLO_SENTRY_RELEASE", ""}, {"SENTRY_RELEASE", "quillo@2.0"}},
                   {{"SENTRY_RELEASE", InfoValue(std::string("quillo@1.0"))},
                    {"SENTRY_ENVIRONMENT", InfoValue(std::string("beta"))}},
                   [](const ReportingOptions &o) {
                       EXPECT_EQ(o.release, "quillo@2.0");
                       EXPECT_EQ(o.environment, "beta");
                   }}),
    [](const auto &param) { return std::string(param.param.name); });

TEST(ReportingOptionsTest, InformationFileKeepsTheKindsOfItsValues)
{
    quillo::testing::TempFolder folder;
    const auto path = folder / "info.json";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is loaded.
    std::ofstream(path) << R"({"SENTRY_DSN":"https://k@h/1","SENTRY_DEBUG":true,"SENTRY_TRACES_SAMPLE_RATE":0.5,"SENTRY_X":[1]})";
    const auto info = loadApplicationInfo(path);
    EXPECT_EQ(info.at("SENTRY_DSN"), InfoValue(std::string("https://k@h/1")));
    EXPECT_EQ(info.at("SENTRY_DEBUG"), InfoValue(true));
    EXPECT_EQ(info.at("SENTRY_TRACES_SAMPLE_RATE"), InfoValue(0.5));
    // An array has no matching kind. Its key is kept with an empty value, and the other entries
    // still load.
    EXPECT_EQ(info.at("SENTRY_X"), InfoValue(std::monostate{}));
    // A missing file and malformed JSON both give an empty map instead of an exception, so the
    // caller sees them just like a file without settings.
    EXPECT_TRUE(loadApplicationInfo(folder / "missing.json").empty());
    std::ofstream(folder / "broken.json") << "{";
    EXPECT_TRUE(loadApplicationInfo(folder / "broken.json").empty());
}

TEST(ReportingAddressTest, ParsesTheEnvelopeEndpointAndKey)
{
    auto address = ReportingAddress::parse("https://abc123@o1.ingest.example.com/prefix/4505");
    ASSERT_TRUE(address);
    // The last path segment is the project and whatever precedes it stays in front: /prefix/4505
    // becomes /prefix/api/4505/envelope/. The key is taken out of the URL and travels in the
    // authorization header instead.
    EXPECT_EQ(address->envelopeUrl(), "https://o1.ingest.example.com/prefix/api/4505/envelope/");
    EXPECT_EQ(address->publicKey, "abc123");
    EXPECT_EQ(address->authHeader("c/1"), "Sentry sentry_version=7, sentry_client=c/1, sentry_key=abc123");

    // Plain http is accepted here because the host is a loopback address; the port is carried over
    // into the endpoint.
    auto local = ReportingAddress::parse("http://k@127.0.0.1:8123/9");
    ASSERT_TRUE(local);
    EXPECT_EQ(local->envelopeUrl(), "http://127.0.0.1:8123/api/9/envelope/");
}

TEST(ReportingAddressTest, RefusesInsecureOrIncompleteAddresses)
{
    // The host has to be a loopback address as a whole: 127.0.0.1.example.com merely begins like
    // one, so http is refused for it. A loopback host excuses http but not other schemes, hence
    // the ftp row.
    const std::vector<std::pair<const char *, AddressError>> cases{
        {"http://key@reports.example.com/1", AddressError::insecureScheme},
        {"ftp://key@127.0.0.1/1", AddressError::insecureScheme},
        {"http://key@127.0.0.1.example.com/1", AddressError::insecureScheme},
        {"https://reports.example.com/1", AddressError::missingPublicKey},
        {"https://key@reports.example.com/", AddressError::missingProject},
        {"not a url", AddressError::malformed},
    };
    for (const auto &[text, error] : cases) {
        SCOPED_TRACE(text);
        auto address = ReportingAddress::parse(text);
        // Ends the test if the address was accepted, since there would be no error to read below.
        ASSERT_FALSE(address);
        EXPECT_EQ(address.error(), error);
    }
    // The exception for http covers the host name and the bracketed IPv6 form as well as
    // 127.0.0.1.
    for (const auto *loopback : {"http://k@localhost:9/1", "http://k@[::1]:9/1"})
        EXPECT_TRUE(ReportingAddress::parse(loopback)) << loopback;
}

TEST(CrashMarkerTest, ParsesWhatTheHandlerWrites)
{
    // The marker is a list of key=value lines. The signal's name is not stored but derived from
    // its number, and the time is in whole seconds since the epoch.
    auto crash = CrashMarker::parse("signal=11\ntime=1700000000\nrelease=quillo@1.2\n");
    ASSERT_TRUE(crash);
    EXPECT_EQ(crash->signal, 11);
    EXPECT_EQ(crash->signalName, "SIGSEGV");
    EXPECT_EQ(crash->time, async::WallTime(std::chrono::seconds(1700000000)));
    EXPECT_EQ(crash->release, "quillo@1.2");

    // Only the signal is required; time and release stay unset when their lines are absent.
    auto bare = CrashMarker::parse("signal=6\n");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->signalName, "SIGABRT");
    EXPECT_EQ(bare->time, std::nullopt);
    EXPECT_EQ(bare->release, std::nullopt);

    // The signal must be a whole number other than zero. A missing one, letters, 0 or trailing
    // text as in "11x" reject the marker as a whole, and a readable time does not save it.
    for (const auto *broken : {"", "time=5\n", "signal=abc\n", "signal=0\n", "signal=11x\n"})
        EXPECT_EQ(CrashMarker::parse(broken), std::nullopt) << broken;
}

} // namespace
} // namespace quillo::reporting
