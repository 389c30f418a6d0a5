// The keychain helper against each secret store: the in-memory store always,
// the desktop's Secret Service when the test runs inside its own private
// session bus and keyring (see with-private-secret-service.sh).
#include "quillo/keychain/KeychainHelper.h"
#include "quillo/keychain/MemorySecretStore.h"
#include "quillo/keychain/SecretServiceStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quillo::keychain {
namespace {

// Tests list accounts under this name directly in the store, to see what the helper really filed
// there.
constexpr const char *kService = "ai.tessarin.quillo";

bool insidePrivateSecretService()
{
    // An unset variable or a value other than "1" counts as outside, and the Secret Service cases
    // are then skipped.
    const char *marker = std::getenv("QUILLO_PRIVATE_SECRET_SERVICE");
    return marker && std::string(marker) == "1";
}

enum class StoreKind { memory, secretService };

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter of a
// failing test as a readable name.
void PrintTo(StoreKind kind, std::ostream *os)
{
    *os << (kind == StoreKind::memory ? "memory" : "Secret Service");
}

// Runs the same expectations against both kinds of store, each test starting with no items under
// the services it uses.
class KeychainContractTest : public ::testing::TestWithParam<StoreKind> {
protected:
    void SetUp() override
    {
        if (GetParam() == StoreKind::memory) {
            m_store = std::make_unique<MemorySecretStore>();
        } else {
            // Only ever inside the private bus that the wrapper made: the
            // user's own keyring must never be touched by a test.
            if (!insidePrivateSecretService())
                GTEST_SKIP() << "no private Secret Service for this run";
            m_store = std::make_unique<SecretServiceStore>();
            // A keyring outlives a single test, unlike the fresh memory store, so leftovers under
            // both services are removed first. A failed assertion here, like the skip above, keeps
            // the test body from running.
            for (const auto *service : {kService, "com.example.other"}) {
                auto accounts = m_store->accounts(service);
                ASSERT_TRUE(accounts.has_value()) << describe(accounts.error());
                for (const auto &account : *accounts)
                    ASSERT_TRUE(m_store->remove(service, account).has_value());
            }
        }
        // The helper works on the store owned by the fixture, and its log lines are collected for
        // the tests to compare.
        m_helper = std::make_unique<KeychainHelper>(*m_store, [this](const std::string &line) { m_log.push_back(line); });
    }

    std::vector<std::string> accountsOf(const std::string &service)
    {
        // Asks the store itself, not the helper. A listing error marks the test as failed and
        // yields an empty list; sorting makes the comparison independent of the store's order.
        auto accounts = m_store->accounts(service);
        EXPECT_TRUE(accounts.has_value());
        auto result = accounts.value_or(std::vector<std::string>{});
        std::sort(result.begin(), result.end());
        return result;
    }

    // Declared before the helper, so it is destroyed after the helper that was built on it.
    std::unique_ptr<SecretStore> m_store;
    std::unique_ptr<KeychainHelper> m_helper;
    std::vector<std::string> m_log;
};

TEST_P(KeychainContractTest, SetReplacesTheTextAndGetReadsItBack)
{
    EXPECT_EQ(m_helper->get("auth.session_token"), std::nullopt);
    m_helper->set("auth.session_token", "first");
    // Overwrites the first value with multi-byte text, so one read checks both replacement and an
    // unchanged UTF-8 round trip.
    m_helper->set("auth.session_token", "second 密钥 ✓");
    EXPECT_EQ(m_helper->get("auth.session_token"), "second 密钥 ✓");
    // One item per key, under the fixed service with the key as account.
    EXPECT_EQ(accountsOf(kService), std::vector<std::string>{"auth.session_token"});
    // Covers the first get as well: a key that is not there is an ordinary answer, not a logged
    // failure.
    EXPECT_TRUE(m_log.empty());
}

TEST_P(KeychainContractTest, AnEmptyOrAbsentValueLeavesNoItem)
{
    for (const std::optional<std::string> &value : {std::optional<std::string>(""), std::optional<std::string>()}) {
        // A real secret goes in first each round; otherwise the item could be missing simply
        // because it was never stored.
        m_helper->set("openAIAPIKey", "sk-old");
        m_helper->set("openAIAPIKey", value);
        EXPECT_EQ(m_helper->get("openAIAPIKey"), std::nullopt);
        EXPECT_TRUE(accountsOf(kService).empty());
    }
}

TEST_P(KeychainContractTest, ASecretIsKeptWholeOrNotAtAll)
{
    // Bytes a store may be unable to keep as they are: it either keeps them
    // exactly or refuses them, leaving the previous secret and logging.
    struct Case {
        const char *name;
        std::string secret;
    };
    // The first secret needs its length of 6, since a plain C string would end at the NUL after
    // "tok". The second literal is split because the hex escape would otherwise take the following
    // "e" as one more digit.
    const std::vector<Case> cases{
        {"nul_byte", std::string("tok\0en", 6)},
        {"not_utf8", "tok\xff" "en"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Log and secret are reset each round, so the one expected line and the "old" value belong
        // to this case alone.
        m_log.clear();
        m_helper->set("auth.session_token", "old");
        m_helper->set("auth.session_token", c.secret);
        const auto stored = m_helper->get("auth.session_token");
        ASSERT_TRUE(stored.has_value());
        // The value read back tells which way the store went. A secret cut short, such as "tok",
        // is neither "old" nor the full text and fails in the second branch.
        if (*stored == "old") {
            ASSERT_EQ(m_log.size(), 1u);
            EXPECT_EQ(m_log[0], "[Keychain] write.failed account=auth.session_token error=The stored secret is not valid text.");
        } else {
            EXPECT_EQ(*stored, c.secret);
            EXPECT_TRUE(m_log.empty());
        }
    }
}

TEST_P(KeychainContractTest, DeletingAMissingKeyIsQuiet)
{
    m_helper->set("auth.session_token", "keep");
    // The other key is present meanwhile, so a delete that hit the wrong item would show in the
    // next check.
    m_helper->deleteKey("never.stored");
    EXPECT_EQ(m_helper->get("auth.session_token"), "keep");
    m_helper->deleteKey("auth.session_token");
    EXPECT_EQ(m_helper->get("auth.session_token"), std::nullopt);
    EXPECT_TRUE(m_log.empty());
}

TEST_P(KeychainContractTest, DeleteMatchingKeysHonoursPrefixAndSuffix)
{
    struct Case {
        const char *name;
        std::optional<std::string> suffix;
        std::vector<std::string> kept;
    };
    // With the suffix, both ".apiKey" items go and "provider.a.secret" stays; without it, all
    // three "provider." items go. The kept lists are written in sorted order because accountsOf()
    // sorts.
    const std::vector<Case> cases{
        {"prefix_and_suffix", ".apiKey", {"auth.session_token", "provider.a.secret"}},
        {"prefix_only", std::nullopt, {"auth.session_token"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto *key : {"provider.a.apiKey", "provider.b.apiKey", "provider.a.secret", "auth.session_token"})
            m_helper->set(key, std::string("v-") + key);
        m_helper->deleteMatchingKeys("provider.", c.suffix);
        EXPECT_EQ(accountsOf(kService), c.kept);
        EXPECT_EQ(m_helper->get("auth.session_token"), "v-auth.session_token");
        // Empties the service before the next case. accountsOf() returns its own list, so deleting
        // while looping does not disturb the iteration.
        for (const auto &account : accountsOf(kService))
            m_helper->deleteKey(account);
    }
}

TEST_P(KeychainContractTest, ItemsOfAnotherServiceAreNeverSeenOrTouched)
{
    // Written straight to the store under another service, with an account name the helper also
    // uses below, so a helper that ignored the service would hit it.
    ASSERT_TRUE(m_store->write("com.example.other", "auth.session_token", "theirs").has_value());
    ASSERT_TRUE(m_store->write("com.example.other", "provider.x.apiKey", "theirs too").has_value());

    EXPECT_EQ(m_helper->get("auth.session_token"), std::nullopt);
    m_helper->set("auth.session_token", "ours");
    m_helper->deleteKey("auth.session_token");
    m_helper->deleteMatchingKeys("");

    // A read error and a missing item both turn into nullopt here, and either one fails the
    // comparison.
    EXPECT_EQ(m_store->read("com.example.other", "auth.session_token").value_or(std::nullopt), "theirs");
    EXPECT_EQ(accountsOf("com.example.other"),
              (std::vector<std::string>{"auth.session_token", "provider.x.apiKey"}));
    ASSERT_TRUE(m_store->remove("com.example.other", "auth.session_token").has_value());
    ASSERT_TRUE(m_store->remove("com.example.other", "provider.x.apiKey").has_value());
}

INSTANTIATE_TEST_SUITE_P(Stores, KeychainContractTest,
                         ::testing::Values(StoreKind::memory, StoreKind::secretService),
                         [](const auto &param) {
                             // GoogleTest allows no spaces in these names, hence "SecretService"
                             // here and "Secret Service" in PrintTo.
                             return std::string(param.param == StoreKind::memory ? "Memory" : "SecretService");
                         });

// A store whose writes fail, as a locked or refusing keyring does.
class RefusingStore final : public SecretStore {
public:
    Result<std::optional<std::string>, KeychainError> read(const std::string &s, const std::string &a) override
    {
        return inner.read(s, a);
    }
    Result<void, KeychainError> write(const std::string &, const std::string &, const std::string &) override
    {
        // Writes alone are refused; reads, removals and listings reach the inner store, so the old
        // secret stays readable.
        return tl::unexpected(KeychainError::locked);
    }
    Result<void, KeychainError> remove(const std::string &s, const std::string &a) override { return inner.remove(s, a); }
    Result<std::vector<std::string>, KeychainError> accounts(const std::string &s) override { return inner.accounts(s); }

    // Public so that a test can put a secret in place past the refusing write.
    MemorySecretStore inner;
};

TEST(KeychainHelperTest, AFailedWriteKeepsThePreviousSecretAndLogsWithoutIt)
{
    RefusingStore store;
    ASSERT_TRUE(store.inner.write(kService, "auth.session_token", "old-token").has_value());
    std::vector<std::string> log;
    KeychainHelper helper(store, [&](const std::string &line) { log.push_back(line); });

    helper.set("auth.session_token", "new-token-secret");

    EXPECT_EQ(helper.get("auth.session_token"), "old-token");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "[Keychain] write.failed account=auth.session_token error=The keyring is locked.");
    // Keeps the secret out of the log even if the message wording checked above is changed.
    EXPECT_EQ(log[0].find("new-token-secret"), std::string::npos);
}

// Run with the session bus pointing nowhere (see the test's CMake entry):
// every operation fails quietly and no secret lands anywhere else.
TEST(NoSecretServiceTest, FailsQuietlyWithoutFallingBackToAFile)
{
    const char *marker = std::getenv("QUILLO_TEST_NO_SECRET_SERVICE");
    // With a reachable bus the calls below could succeed, and would then act on whatever keyring
    // answers.
    if (!marker || std::string(marker) != "1")
        GTEST_SKIP() << "runs only with an unreachable session bus";
    SecretServiceStore store;
    auto read = store.read(kService, "auth.session_token");
    ASSERT_FALSE(read.has_value());
    // An unreachable service must come back as an error, not as a successful read with no item,
    // which would mean the key was never stored.
    EXPECT_EQ(read.error(), KeychainError::serviceUnavailable);
    auto written = store.write(kService, "auth.session_token", "token");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), KeychainError::serviceUnavailable);

    std::vector<std::string> log;
    KeychainHelper helper(store, [&](const std::string &line) { log.push_back(line); });
    helper.set("auth.session_token", "token");
    EXPECT_EQ(helper.get("auth.session_token"), std::nullopt);
    // One line for the failed set and one for the failed get. The caller of get sees the same
    // nullopt as for a missing key, so the log is what tells the two apart.
    EXPECT_EQ(log.size(), 2u);

    // Nothing was written under the (temporary) home instead.
    const char *home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    std::size_t files = 0;
    // Counts regular files at any depth, so the home directory must hold none when the test
    // begins; a file already there would fail it.
    for (const auto &entry : std::filesystem::recursive_directory_iterator(home))
        files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 0u);
}

} // namespace
} // namespace quillo::keychain
