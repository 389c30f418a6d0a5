/*
 * Pins down how a provider, a token state, a bootstrap state, a fallback snapshot and the cached
 * tokens combine into one access state. The table-driven suite covers the cloud path: each row
 * goes through the fixture's project(), which loads the cache and then calls the projector, and
 * the result is compared with the row's expectation. The separate tests cover a missing provider,
 * an on-device provider, a chat provider's token key and the default shared cache. A manual clock
 * fixed at kNow makes token expiry deterministic, except in the shared cache test, which does not
 * use the fixture's cache.
 */
#include "quillo/auth/CloudProviderAccessProjector.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "quillo/async/ManualClock.h"

using namespace quillo;
using namespace quillo::auth;
using app::CloudAccessBlockReason;
using app::CloudAccessBootstrapIssue;
using app::CloudAccessBootstrapOutcome;
using app::CloudAccessBootstrapState;
using app::CloudAccessSnapshot;
using app::CloudAccessState;
using app::CloudProviderAccessState;

namespace {

constexpr std::int64_t kNow = 1000;
// The two snapshots differ in both fields, so a comparison shows which one the projector picked.
// Giving them equal values would let a wrong choice pass.
const CloudAccessSnapshot kOwn{50, 900};
const CloudAccessSnapshot kFallback{std::nullopt, 800};

// Tokens for this provider are looked up under "dashscope", the key tokensHolding() fills, not
// under the display name given here.
AIProviderConfig dashScope()
{
    return AIProviderConfig{Uuid(), "DashScope", DashScopeRealtimeProviderConfig{"paraformer"}};
}

AIProviderConfig onDevice()
{
    return AIProviderConfig{Uuid(), "On device", BuiltinProviderConfig{"turbo"}};
}

// What the cache holds under the DashScope provider's key.
enum class Held { nothing, usable, expired, blank };

ProviderTokenMap tokensHolding(Held held)
{
    switch (held) {
    case Held::nothing:
        // The map is deliberately not empty: it holds a live token, expiring at 1060 against a
        // clock at 1000, under a different key. A lookup that accepted just any token would fail
        // the rows using this value.
        return {{"openai", {"other-kind", kNow + 60}}};
    case Held::usable:
        // Expiry 1001 against a clock at 1000 is the narrowest margin that still counts as usable.
        // With the expired case, at exactly 1000, it fixes the rule that expiry must be strictly
        // later than now.
        return {{"dashscope", {"tok", kNow + 1}}};
    case Held::expired:
        return {{"dashscope", {"tok", kNow}}}; // expires at this very second
    case Held::blank:
        // The expiry is well ahead, so only the whitespace content can make this token unusable. A
        // check for an empty string alone would miss it.
        return {{"dashscope", {" \n\t", kNow + 60}}};
    }
    // Reached only if held is outside the enumerators. The switch has no default, so compilers can
    // still warn when a new enumerator is left unhandled.
    return {};
}

class CloudProviderAccessProjectorTest : public ::testing::Test {
protected:
    // Loads the cache before projecting, replacing whatever it held, so tokens set by hand do not
    // survive this call. Tests that need other keys call the projector directly.
    std::optional<CloudProviderAccessState> project(const std::optional<AIProviderConfig> &provider,
                                                    const CloudAccessState &state,
                                                    const CloudAccessBootstrapState &bootstrap,
                                                    const std::optional<CloudAccessSnapshot> &fallback, Held held)
    {
        cache.setTokens(tokensHolding(held));
        return CloudProviderAccessProjector::project(provider, state, bootstrap, fallback, cache);
    }

    // Must stay declared above cache, because members are constructed in declaration order and
    // cache is built from this clock.
    async::ManualClock clock{async::WallTime(std::chrono::seconds(kNow))};
    CloudTokenCache cache{clock};
};

// One row of the table. Fields run bootstrap first and then state, whereas project() takes state
// first.
struct ProjectionCase {
    const char *name;
    CloudAccessBootstrapState bootstrap;
    CloudAccessState state;
    std::optional<CloudAccessSnapshot> fallback;
    Held held;
    CloudProviderAccessState expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to live in the same namespace as
// ProjectionCase. Failures then print the row's name instead of a dump of its bytes.
void PrintTo(const ProjectionCase &row, std::ostream *os) { *os << row.name; }

// The fixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class CloudProviderProjectionTest : public CloudProviderAccessProjectorTest,
                                    public ::testing::WithParamInterface<ProjectionCase> {};

TEST_P(CloudProviderProjectionTest, Project)
{
    const auto &c = GetParam();
    EXPECT_EQ(project(dashScope(), c.state, c.bootstrap, c.fallback, c.held), c.expected);
}

CloudAccessBootstrapState completed(CloudAccessBootstrapOutcome outcome)
{
    return CloudAccessBootstrapState::completed(std::move(outcome));
}

// These constants are initialised in order of definition, so kOwn and completed() have to stay
// above them.
const auto kIdle = CloudAccessBootstrapState::idle();
const auto kBootstrapping = CloudAccessBootstrapState::bootstrapping();
const auto kSuccess = completed(CloudAccessBootstrapOutcome::success(kOwn));
// Carries kOwn, so rows expecting it check the snapshot as well as the issue: a result of
// missingToken with kFallback does not match.
const auto kMissing = CloudProviderAccessState::unavailable(CloudAccessBootstrapIssue::missingToken, kOwn);

// A snapshot carried by the deciding outcome or state wins, and the fallback only fills a gap. For
// example, a degraded outcome with no snapshot yields kFallback although the token state is ready
// with kOwn. The final lambda turns row names into test names, so they must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, CloudProviderProjectionTest,
    ::testing::Values(
        // A provisioning outcome decides, whatever the token state says.
        ProjectionCase{"success_with_usable_token", kSuccess, CloudAccessState::idle(), kFallback, Held::usable,
                       CloudProviderAccessState::available(kOwn)},
        ProjectionCase{"success_without_snapshot_takes_fallback", completed(CloudAccessBootstrapOutcome::success({})),
                       CloudAccessState::idle(), kFallback, Held::usable,
                       CloudProviderAccessState::available(kFallback)},
        ProjectionCase{"success_outranks_a_blocked_token_state", kSuccess,
                       CloudAccessState::blocked(CloudAccessBlockReason::invalidToken(), kFallback), std::nullopt,
                       Held::usable, CloudProviderAccessState::available(kOwn)},
        ProjectionCase{"success_with_expired_token", kSuccess, CloudAccessState::ready(kOwn), kFallback, Held::expired,
                       kMissing},
        ProjectionCase{"success_with_blank_token", kSuccess, CloudAccessState::ready(kOwn), kFallback, Held::blank,
                       kMissing},
        ProjectionCase{"success_with_only_another_kinds_token", kSuccess, CloudAccessState::ready(kOwn), kFallback,
                       Held::nothing, kMissing},
        ProjectionCase{"degraded_even_with_usable_token",
                       completed(CloudAccessBootstrapOutcome::degraded(CloudAccessBootstrapIssue::transientFailure, {})),
                       CloudAccessState::ready(kOwn), kFallback, Held::usable,
                       CloudProviderAccessState::unavailable(CloudAccessBootstrapIssue::transientFailure, kFallback)},
        ProjectionCase{"blocked_outcome_outranks_a_ready_state",
                       completed(CloudAccessBootstrapOutcome::blocked(CloudAccessBlockReason::machineIDRequired(), kOwn)),
                       CloudAccessState::ready(kFallback), std::nullopt, Held::usable,
                       CloudProviderAccessState::blocked(CloudAccessBlockReason::machineIDRequired(), kOwn)},
        ProjectionCase{"bootstrapping_is_preparing_with_ready_state", kBootstrapping, CloudAccessState::ready(kOwn),
                       kFallback, Held::usable, CloudProviderAccessState::preparing()},
        ProjectionCase{"bootstrapping_is_preparing_with_blocked_state", kBootstrapping,
                       CloudAccessState::blocked(CloudAccessBlockReason::unknown("x"), kOwn), kFallback, Held::nothing,
                       CloudProviderAccessState::preparing()},
        // Without an outcome yet, the token state decides.
        ProjectionCase{"idle_ready_with_usable_token_keeps_its_own_snapshot", kIdle, CloudAccessState::ready(kOwn),
                       kFallback, Held::usable, CloudProviderAccessState::available(kOwn)},
        ProjectionCase{"idle_ready_with_expired_token", kIdle, CloudAccessState::ready(kOwn), kFallback, Held::expired,
                       kMissing},
        ProjectionCase{"idle_blocked_without_snapshot_or_fallback", kIdle,
                       CloudAccessState::blocked(CloudAccessBlockReason::unknown(), std::nullopt), std::nullopt,
                       Held::usable, CloudProviderAccessState::blocked(CloudAccessBlockReason::unknown(), std::nullopt)},
        ProjectionCase{"idle_blocked_takes_fallback", kIdle,
                       CloudAccessState::blocked(CloudAccessBlockReason::invalidToken(), std::nullopt), kFallback,
                       Held::usable, CloudProviderAccessState::blocked(CloudAccessBlockReason::invalidToken(), kFallback)},
        ProjectionCase{"idle_unavailable_keeps_issue", kIdle,
                       CloudAccessState::unavailable(CloudAccessBootstrapIssue::notConfigured, kOwn), kFallback,
                       Held::usable, CloudProviderAccessState::unavailable(CloudAccessBootstrapIssue::notConfigured, kOwn)},
        ProjectionCase{"idle_expired_with_snapshot", kIdle, CloudAccessState::expired(kOwn), kFallback, Held::usable,
                       kMissing},
        ProjectionCase{"idle_expired_without_snapshot_takes_fallback", kIdle, CloudAccessState::expired(std::nullopt),
                       kFallback, Held::usable,
                       CloudProviderAccessState::unavailable(CloudAccessBootstrapIssue::missingToken, kFallback)},
        ProjectionCase{"idle_idle_is_preparing", kIdle, CloudAccessState::idle(), kFallback, Held::usable,
                       CloudProviderAccessState::preparing()}),
    [](const auto &param) { return std::string(param.param.name); });

TEST_F(CloudProviderAccessProjectorTest, NoProviderProjectsToNothing)
{
    // Every other input favours access, so only the absent provider can explain the empty result.
    EXPECT_EQ(project(std::nullopt, CloudAccessState::ready(kOwn), kSuccess, kFallback, Held::usable), std::nullopt);
}

TEST_F(CloudProviderAccessProjectorTest, OnDeviceProviderIsAlwaysAvailableWithTheFallback)
{
    // State, bootstrap and cache all argue against access here, yet the on-device provider stays
    // available. The second check passes no fallback and expects no snapshot, showing that kOwn is
    // not borrowed from the blocked state or outcome.
    const auto blocked = CloudAccessState::blocked(CloudAccessBlockReason::invalidToken(), kOwn);
    EXPECT_EQ(project(onDevice(), blocked, kBootstrapping, kFallback, Held::nothing),
              CloudProviderAccessState::available(kFallback));
    EXPECT_EQ(project(onDevice(), blocked,
                      completed(CloudAccessBootstrapOutcome::blocked(CloudAccessBlockReason::invalidToken(), kOwn)),
                      std::nullopt, Held::nothing),
              CloudProviderAccessState::available(std::nullopt));
}

TEST_F(CloudProviderAccessProjectorTest, ChatProviderReadsItsOwnTokenKey)
{
    const AIProviderConfig chat{Uuid(), "Rewrite", OpenAIChatProviderConfig("https://llm.example/v1", "m", "rewrite")};
    cache.setTokens({{"rewrite", {"tok", kNow + 60}}});
    EXPECT_EQ(CloudProviderAccessProjector::project(chat, CloudAccessState::idle(), kSuccess, kFallback, cache),
              CloudProviderAccessState::available(kOwn));
    // Both tokens are live but sit under other keys, so the chat provider, whose key is "rewrite",
    // must report a missing token.
    cache.setTokens({{"dashscope", {"tok", kNow + 60}}, {"openai_chat", {"tok", kNow + 60}}});
    EXPECT_EQ(CloudProviderAccessProjector::project(chat, CloudAccessState::idle(), kSuccess, kFallback, cache),
              kMissing);
}

TEST_F(CloudProviderAccessProjectorTest, ReadsTheSharedCacheByDefault)
{
    auto &shared = CloudTokenCache::shared();
    // The shared cache does not run on the fixture's clock, so an expiry near kNow would prove
    // nothing. This value also exceeds the signed 32-bit range, hence the explicit 64-bit type.
    const auto farFuture = std::int64_t{4'000'000'000};
    shared.setTokens({{"dashscope", {"tok", farFuture}}});
    EXPECT_EQ(CloudProviderAccessProjector::project(dashScope(), CloudAccessState::idle(), kSuccess, kFallback),
              CloudProviderAccessState::available(kOwn));
    // Drives the missing-token check and also empties process-wide state that later tests could
    // see. EXPECT_EQ above does not stop the test on a mismatch, so this line still runs.
    shared.setTokens({});
    EXPECT_EQ(CloudProviderAccessProjector::project(dashScope(), CloudAccessState::idle(), kSuccess, kFallback),
              kMissing);
}

} // namespace
