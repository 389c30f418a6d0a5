// Typing plans over a model keymap and a pool of 19 spare codes (the number
// Debian's keymap and Xvfb's leave empty): what a program receives when it
// reads each key with the map as it is at that key.
#include <gtest/gtest.h>

#include <QList>
#include <QString>

#include <set>

#include "quillo/bridge/Overloaded.h"
#include "quillo/platform/TypingPlan.h"

using namespace quillo;
using namespace quillo::platform;

namespace {

constexpr std::uint32_t kShift = 0x01;
constexpr std::uint32_t kLevel3 = 0x80;

// A US-like keymap: lower case on level 1, upper case with Shift, digits,
// some punctuation, space and Return, and "@" on level 3.
TypingKeymap usLikeKeymap()
{
    TypingKeymap keymap;
    KeyCodeValue code = 10;
    for (char c = 'a'; c <= 'z'; ++c, ++code) {
        keymap.strokes[static_cast<KeySymbol>(c)] = {code, 0};
        keymap.strokes[static_cast<KeySymbol>(c - 'a' + 'A')] = {code, kShift};
    }
    for (char c : std::string("0123456789.,;'-=/ ")) {
        keymap.strokes[static_cast<KeySymbol>(c)] = {code++, 0};
    }
    for (char c : std::string("!?\":")) {
        keymap.strokes[static_cast<KeySymbol>(c)] = {code++, kShift};
    }
    keymap.strokes['@'] = {code++, kLevel3};
    keymap.strokes[keysymForCodePoint(U'\n')] = {code++, 0};
    keymap.modifierKeys[kShift] = 50;
    keymap.modifierKeys[kLevel3] = 92;
    for (KeyCodeValue spare = 200; spare < 219; ++spare)
        keymap.spareCodes.push_back(spare);
    return keymap;
}

SparePool emptyPool(const TypingKeymap &keymap) { return SparePool::reconcile({}, keymap.spareCodes, {}); }

std::vector<KeySymbol> keysymsOf(const std::u32string &text)
{
    std::vector<KeySymbol> symbols;
    for (char32_t c : text)
        symbols.push_back(keysymForCodePoint(c));
    return symbols;
}

std::u32string u32(const char *utf8)
{
    const auto ucs4 = QString::fromUtf8(utf8).toUcs4();
    return {ucs4.begin(), ucs4.end()};
}

// Plays the server and a program that reads every key with the map as it is
// when the key arrives, and checks that no spare code is mapped anew while a
// character queued on it waits for its press and sync.
struct Receiver {
    const TypingKeymap &keymap;
    std::map<KeyCodeValue, KeySymbol> spareMap;
    std::u32string received;
    std::set<KeyCodeValue> pressedSinceSync;
    std::vector<std::string> violations;

    explicit Receiver(const TypingKeymap &k) : keymap(k) {}

    void play(const TypingPlan &plan)
    {
        // Which spare codes the steps still have to press, step by step.
        std::vector<std::multiset<KeyCodeValue>> pendingAfter(plan.steps.size() + 1);
        for (std::size_t i = plan.steps.size(); i-- > 0;) {
            pendingAfter[i] = pendingAfter[i + 1];
            if (const auto *press = std::get_if<typing::Press>(&plan.steps[i]))
                pendingAfter[i].insert(press->keycode);
            if (std::holds_alternative<typing::Sync>(plan.steps[i]))
                pendingAfter[i].clear();
        }
        std::set<KeyCodeValue> mappedInBatch;
        for (std::size_t i = 0; i < plan.steps.size(); ++i) {
            std::visit(Overloaded{
                           [&](const typing::MapSpare &map) {
                               if (mappedInBatch.count(map.keycode) && pendingAfter[i].count(map.keycode))
                                   violations.push_back("code " + std::to_string(map.keycode) +
                                                        " mapped again before its key was pressed");
                               if (map.symbol)
                                   spareMap[map.keycode] = *map.symbol;
                               else
                                   spareMap.erase(map.keycode);
                               mappedInBatch.insert(map.keycode);
                           },
                           [&](const typing::Press &press) { received += resolve(press); },
                           [&](const typing::Sync &) { mappedInBatch.clear(); },
                       },
                       plan.steps[i]);
        }
    }

    char32_t resolve(const typing::Press &press) const
    {
        if (auto spare = spareMap.find(press.keycode); spare != spareMap.end())
            return codePointOfKeysym(spare->second).value_or(U'?');
        for (const auto &[symbol, stroke] : keymap.strokes)
            if (stroke.keycode == press.keycode && stroke.modifiers == press.modifiers)
                return codePointOfKeysym(symbol).value_or(U'?');
        return U'?';
    }
};

TEST(TypingPlanTest, TwoHundredMixedCharactersOverNineteenSpareCodesArriveExactly)
{
    const std::u32string text = u32(
        "The quick brown fox jumps over the lazy dog. 1234567890 @home!\n"
        "\xC3\x87" "a d\xC3\xA9j\xC3\xA0 vu, na\xC3\xAF" "ve fa\xC3\xA7" "ade \xE2\x82\xAC 5 \xC3\xB1\xC3\xB8\xC3\x9F\n"
        "\xE4\xBB\x8A\xE5\xA4\xA9\xE5\xA4\xA9\xE6\xB0\x94\xE5\xBE\x88\xE5\xA5\xBD\xEF\xBC\x8C"
        "\xE6\x88\x91\xE4\xBB\xAC\xE5\x8E\xBB\xE5\x85\xAC\xE5\x9B\xAD\xE3\x80\x82"
        "\xE5\xA4\xA7\xE5\xAE\xB6\xE4\xB8\x80\xE8\xB5\xB7\xE5\xAD\xA6\xE4\xB9\xA0\xE4\xB8\xAD\xE6\x96\x87"
        "\xE5\x92\x8C\xE6\x95\xB0\xE5\xAD\xA6\xEF\xBC\x81 \xF0\x9F\x98\x80 The end of the quick test, "
        "with \"quotes\" and: colons? yes, sir; \xCE\xB1\xCE\xB2\xCE\xB3 done!!!!");
    ASSERT_EQ(text.size(), 200u);
    const TypingKeymap keymap = usLikeKeymap();
    std::set<char32_t> missing;
    for (char32_t c : text)
        if (!keymap.strokes.count(keysymForCodePoint(c)))
            missing.insert(c);
    ASSERT_GT(missing.size(), keymap.spareCodes.size()); // the pool is used up

    Receiver receiver(keymap);
    SparePool pool = emptyPool(keymap);
    // In the typing's chunks, the pool carried from one to the next.
    for (std::size_t start = 0; start < text.size(); start += 20) {
        TypingPlan plan = planTyping(keymap, pool, keysymsOf(text.substr(start, 20)));
        ASSERT_TRUE(plan.complete);
        receiver.play(plan);
        pool = plan.pool;
    }
    EXPECT_EQ(QString::fromUcs4(receiver.received.data(), static_cast<qsizetype>(receiver.received.size())),
              QString::fromUcs4(text.data(), static_cast<qsizetype>(text.size())));
    EXPECT_TRUE(receiver.violations.empty()) << receiver.violations.front();

    TypingPlan cleared = planClearing(pool);
    receiver.play(cleared);
    EXPECT_TRUE(receiver.spareMap.empty());
}

TEST(TypingPlanTest, AChunkWithMoreMissingCharactersThanSpareCodesIsSplit)
{
    const TypingKeymap keymap = usLikeKeymap();
    std::u32string text;
    for (char32_t c = U'\u4e00'; c < U'\u4e00' + 20; ++c)
        text += c;
    TypingPlan plan = planTyping(keymap, emptyPool(keymap), keysymsOf(text));
    ASSERT_TRUE(plan.complete);
    Receiver receiver(keymap);
    receiver.play(plan);
    EXPECT_EQ(receiver.received, text);
    EXPECT_TRUE(receiver.violations.empty()) << receiver.violations.front();
    const auto syncs = std::count_if(plan.steps.begin(), plan.steps.end(),
                                     [](const typing::Step &s) { return std::holds_alternative<typing::Sync>(s); });
    EXPECT_EQ(syncs, 2); // nineteen, then the twentieth on the least recently used code
}

TEST(TypingPlanTest, KeymapCharactersUseTheirKeysAndLevelModifiers)
{
    const TypingKeymap keymap = usLikeKeymap();
    TypingPlan plan = planTyping(keymap, emptyPool(keymap), keysymsOf(U"aA@"));
    ASSERT_TRUE(plan.complete);
    const std::vector<typing::Step> expected{typing::Press{10, 0}, typing::Press{10, kShift},
                                             typing::Press{keymap.strokes.at('@').keycode, kLevel3}, typing::Sync{}};
    EXPECT_EQ(plan.steps, expected);
}

TEST(TypingPlanTest, ARepeatedMissingCharacterKeepsItsCode)
{
    const TypingKeymap keymap = usLikeKeymap();
    TypingPlan plan = planTyping(keymap, emptyPool(keymap), keysymsOf(U"\u5929\u5929x\u5929"));
    const auto maps = std::count_if(plan.steps.begin(), plan.steps.end(),
                                    [](const typing::Step &s) { return std::holds_alternative<typing::MapSpare>(s); });
    EXPECT_EQ(maps, 1);
    // And the next chunk finds it still mapped.
    TypingPlan next = planTyping(keymap, plan.pool, keysymsOf(U"\u5929"));
    EXPECT_EQ(next.steps, (std::vector<typing::Step>{typing::Press{200, 0}, typing::Sync{}}));
}

TEST(TypingPlanTest, WithoutSpareCodesItStopsBeforeTheFirstMissingCharacter)
{
    TypingKeymap keymap = usLikeKeymap();
    keymap.spareCodes.clear();
    TypingPlan plan = planTyping(keymap, emptyPool(keymap), keysymsOf(U"ab\u00e9c"));
    EXPECT_FALSE(plan.complete);
    EXPECT_EQ(plan.steps, (std::vector<typing::Step>{typing::Press{10, 0}, typing::Press{11, 0}, typing::Sync{}}));
}

TEST(TypingPlanTest, ReconcileForgetsCodesThatChangedUnderIt)
{
    SparePool pool;
    pool.slots = {{200, 0x1005929, 3}, {201, 0xe9, 4}, {202, std::nullopt, 0}};
    pool.uses = 4;
    // A new keymap: 200 still holds ours, 201 holds somebody else's key, 202
    // is gone, 203 is new.
    SparePool now = SparePool::reconcile(pool, {200, 203}, {{200, 0x1005929}, {201, 0x61}});
    ASSERT_EQ(now.slots.size(), 2u);
    EXPECT_EQ(now.slots[0], (SparePool::Slot{200, 0x1005929, 3}));
    EXPECT_EQ(now.slots[1], (SparePool::Slot{203, std::nullopt, 0}));
    // A code of ours that somebody mapped to another symbol is not ours any more.
    SparePool taken = SparePool::reconcile(pool, {200}, {{200, 0x61}});
    EXPECT_TRUE(taken.slots.empty());
}

TEST(TypingPlanTest, KeysymsOfCharacters)
{
    EXPECT_EQ(keysymForCodePoint(U'a'), 0x61u);
    EXPECT_EQ(keysymForCodePoint(U'\u00e9'), 0xe9u);
    EXPECT_EQ(keysymForCodePoint(U'\n'), 0xff0du);
    EXPECT_EQ(keysymForCodePoint(U'\u4eca'), 0x1004ecau);
    EXPECT_EQ(codePointOfKeysym(0x1004eca), U'\u4eca');
    EXPECT_EQ(codePointOfKeysym(0xfe52), std::nullopt); // a dead key is no character
    EXPECT_EQ(codePointOfKeysym(0xff0d), U'\n');
}

} // namespace
