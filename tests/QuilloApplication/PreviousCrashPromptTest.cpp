// The previous-crash prompt over recorded operations: what it asks and does
// for each combination of the HUD setting, the crash flag and its identifier.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillo/app/PreviousCrashPrompt.h"

namespace {

using namespace quillo::app;

// Each callback appends one text line to a single list, so one comparison checks which callbacks
// ran, in what order and with what arguments. The defaults describe a crash with an identifier, so
// a test changes just the part it is about.
struct Recorded {
    std::vector<std::string> calls;
    bool crashed = true;
    std::optional<std::string> eventID = "e-1";

    // The lambdas capture this, so the Recorded object must stay alive, at the same address, for
    // as long as the returned dependencies are used.
    PreviousCrashPromptDependencies deps()
    {
        PreviousCrashPromptDependencies d;
        d.didCrashInPreviousSession = [this] {
            calls.push_back("didCrash");
            return crashed;
        };
        d.previousCrashEventID = [this] {
            calls.push_back("eventID");
            return eventID;
        };
        d.enqueueAutoFeedback = [this](const std::string &id, const std::optional<std::string> &email) {
            calls.push_back("feedback " + id + " " + email.value_or("<none>"));
        };
        d.showCrashErrorReport = [this](const std::string &title, const std::string &detail,
                                        std::function<void()> onDismiss) {
            calls.push_back("card " + title + " / " + detail);
            // Dismissing at once, inside the call, makes "mini" follow "card" in the list, which
            // proves that the callback handed over is what shows the mini HUD.
            onDismiss();
        };
        d.showMiniHUD = [this] { calls.push_back("mini"); };
        return d;
    }
};

TEST(PreviousCrashPromptTest, ACrashSendsTheFeedbackThenShowsTheCardWhoseDismissShowsTheMiniPill)
{
    Recorded r;
    // The no-break space in front and the newline behind must both be gone from the recorded
    // address, so trimming goes beyond ASCII blanks.
    EXPECT_TRUE(PreviousCrashPrompt::run({true, "\u00a0me@example.com\n"}, r.deps()));
    EXPECT_EQ(r.calls, (std::vector<std::string>{"didCrash", "eventID", "feedback e-1 me@example.com",
                                                 "card Quillo quit unexpectedly / Help us fix this by sending a report.",
                                                 "mini"}));
}

TEST(PreviousCrashPromptTest, NothingIsShownOrSentWithoutTheHUDACrashOrItsIdentifier)
{
    {
        Recorded r;
        EXPECT_FALSE(PreviousCrashPrompt::run({false, "me@example.com"}, r.deps()));
        // With the HUD off the prompt returns before it even reads the crash flag.
        EXPECT_TRUE(r.calls.empty());
    }
    {
        Recorded r;
        r.crashed = false;
        EXPECT_FALSE(PreviousCrashPrompt::run({true, ""}, r.deps()));
        EXPECT_EQ(r.calls, std::vector<std::string>{"didCrash"});
    }
    {
        // A crashed-last-run flag without an event identifier shows nothing.
        Recorded r;
        r.eventID.reset();
        EXPECT_FALSE(PreviousCrashPrompt::run({true, "me@example.com"}, r.deps()));
        EXPECT_EQ(r.calls, (std::vector<std::string>{"didCrash", "eventID"}));
    }
}

TEST(PreviousCrashPromptTest, ABlankEMailCountsAsNone)
{
    Recorded r;
    // The line separator U+2028 counts as blank too, so nothing is left after trimming and the
    // feedback goes out with no address.
    PreviousCrashPrompt::run({true, " \t\r\n\u2028"}, r.deps());
    // Stops the test here if the list is shorter, since reading index 2 would then run past its
    // end.
    ASSERT_GE(r.calls.size(), 3u);
    EXPECT_EQ(r.calls[2], "feedback e-1 <none>");
}

} // namespace
