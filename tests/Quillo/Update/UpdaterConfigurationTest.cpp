#include <gtest/gtest.h>

#include "quillo/update/UpdaterConfiguration.h"

using namespace quillo::update;

namespace {

TEST(UpdaterConfiguration, ReadsFeedAddressAndVersionFromTheApplicationInformation)
{
    quillo::reporting::ApplicationInfo info{{"QuilloUpdateFeedURL", std::string("https://example.org/appcast.xml")},
                                            {"CFBundleShortVersionString", std::string("1.4.2")}};
    const auto configuration = configurationFrom(info);
    EXPECT_EQ(configuration.feedAddress, "https://example.org/appcast.xml");
    EXPECT_EQ(configuration.runningVersion, "1.4.2");

    // Values of another kind count as absent.
    const auto other = configurationFrom({{"QuilloUpdateFeedURL", true}, {"CFBundleShortVersionString", 2.0}});
    EXPECT_EQ(other.feedAddress, "");
    EXPECT_EQ(other.runningVersion, "");
    EXPECT_EQ(configurationFrom({}).feedAddress, "");
}

TEST(UpdaterConfiguration, RelaunchPassesPidAndProgramAsArgumentsOnly)
{
    const auto command = relaunchCommand(4242, "/opt/Quillo $(reboot)/bin/quillo");
    EXPECT_EQ(command.program, "/bin/sh");
    ASSERT_EQ(command.arguments.size(), 5);
    EXPECT_EQ(command.arguments[0], "-c");
    EXPECT_FALSE(command.arguments[1].contains("4242"));
    EXPECT_FALSE(command.arguments[1].contains("reboot"));
    EXPECT_EQ(command.arguments[3], "4242");
    EXPECT_EQ(command.arguments[4], "/opt/Quillo $(reboot)/bin/quillo");
}

} // namespace
