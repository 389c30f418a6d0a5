/*
 * Plans how to type a list of key symbols as press, map and sync steps, without sending anything
 * itself. A symbol on the keymap uses its own stroke; any other borrows a spare key code from the
 * pool, taking the least recently used one. The pool goes in by value and comes back inside the
 * plan, so the caller has to carry it into the next call. reconcile() squares that pool with the
 * current key map, and planClearing() gives the borrowed codes back.
 */
#include "quillo/platform/TypingPlan.h"

#include <algorithm>
#include <set>

namespace quillo::platform {
namespace {

constexpr KeySymbol kReturn = 0xff0d;
constexpr KeySymbol kTab = 0xff09;
constexpr KeySymbol kUnicodeBase = 0x01000000;

// Leaves out the control ranges 0x00 to 0x1f and 0x7f to 0x9f, which have no keysym equal to their
// code point.
bool isLatin1(char32_t c) { return (c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff); }

} // namespace

// Latin-1 characters are their own keysym, so U+00E9 stays 0xe9, while U+20AC becomes 0x010020ac.
KeySymbol keysymForCodePoint(char32_t codePoint)
{
    if (isLatin1(codePoint))
        return codePoint;
    if (codePoint == U'\n' || codePoint == U'\r')
        return kReturn;
    if (codePoint == U'\t')
        return kTab;
    return kUnicodeBase | codePoint;
}

// Reverses keysymForCodePoint(), except that a carriage return comes back as a line feed, because
// both share the Return key.
std::optional<char32_t> codePointOfKeysym(KeySymbol keysym)
{
    if (isLatin1(keysym))
        return keysym;
    if (keysym == kReturn || keysym == kTab)
        return keysym == kReturn ? U'\n' : U'\t';
    if ((keysym & 0xff000000) == kUnicodeBase) {
        const char32_t c = keysym & 0x00ffffff;
        // Values below 0x100 are refused in this form, as are those beyond the last Unicode code
        // point, 0x10ffff.
        if (c >= 0x100 && c <= 0x10ffff)
            return c;
    }
    return std::nullopt;
}

// Rebuilds the pool from the codes that are spare now. A code that still carries the symbol the
// pool gave it keeps that symbol and its age, an unmapped code becomes an empty slot, and a code
// with any other mapping is left out.
SparePool SparePool::reconcile(const SparePool &previous, const std::vector<KeyCodeValue> &spareCodes,
                               const std::map<KeyCodeValue, KeySymbol> &current)
{
    SparePool pool;
    pool.uses = previous.uses;
    for (KeyCodeValue code : spareCodes) {
        Slot slot{code, std::nullopt, 0};
        auto held = std::find_if(previous.slots.begin(), previous.slots.end(),
                                 [code](const Slot &s) { return s.keycode == code; });
        auto now = current.find(code);
        if (held != previous.slots.end() && held->symbol && now != current.end() && now->second == *held->symbol) {
            slot.symbol = held->symbol;
            slot.lastUse = held->lastUse;
        } else if (now != current.end()) {
            continue; // somebody else's key now
        }
        pool.slots.push_back(slot);
    }
    return pool;
}

TypingPlan planTyping(const TypingKeymap &keymap, SparePool pool, const std::vector<KeySymbol> &symbols)
{
    TypingPlan plan;
    std::set<KeyCodeValue> queued; // spare codes with a character not pressed and synced yet
    // Presses are held back so that several mappings can go out ahead of them and share one sync.
    // With empty spare codes 8 and 9 and unmapped symbols A, B, C, the plan is: map 8 to A, map 9
    // to B, press 8, press 9, sync, map 8 to C, press 8, sync.
    std::vector<typing::Press> batch;
    auto flush = [&] {
        for (const auto &press : batch)
            plan.steps.emplace_back(press);
        plan.steps.emplace_back(typing::Sync{});
        batch.clear();
        queued.clear();
    };

    for (KeySymbol symbol : symbols) {
        if (auto stroke = keymap.strokes.find(symbol); stroke != keymap.strokes.end()) {
            batch.push_back({stroke->second.keycode, stroke->second.modifiers});
            continue;
        }
        // A symbol already on a spare code is pressed again without remapping, even while that
        // code is queued.
        auto holding = std::find_if(pool.slots.begin(), pool.slots.end(),
                                    [symbol](const SparePool::Slot &s) { return s.symbol == symbol; });
        if (holding == pool.slots.end()) {
            auto freeSlot = [&] {
                auto best = pool.slots.end();
                for (auto it = pool.slots.begin(); it != pool.slots.end(); ++it) {
                    // Remapping a queued code would make its waiting press type the new symbol.
                    if (queued.count(it->keycode))
                        continue;
                    if (best == pool.slots.end() || it->lastUse < best->lastUse)
                        best = it;
                }
                return best;
            };
            holding = freeSlot();
            if (holding == pool.slots.end() && !queued.empty()) {
                flush(); // every spare code waits on a character: press them before mapping anew
                holding = freeSlot();
            }
            if (holding == pool.slots.end()) {
                // Reached when the pool has no slots at all. The symbols before this one stay in
                // the plan, and complete tells the caller that the rest is missing.
                plan.complete = false;
                break;
            }
            holding->symbol = symbol;
            plan.steps.emplace_back(typing::MapSpare{holding->keycode, symbol});
        }
        // Counting starts at 1, so slots never used, with lastUse 0, are taken before any used
        // one.
        holding->lastUse = ++pool.uses;
        queued.insert(holding->keycode);
        batch.push_back({holding->keycode, 0});
    }
    // Runs also after an early break, so the collected presses are not lost; an empty symbol list
    // yields a lone sync.
    flush();
    plan.pool = std::move(pool);
    return plan;
}

TypingPlan planClearing(SparePool pool)
{
    TypingPlan plan;
    for (auto &slot : pool.slots) {
        if (!slot.symbol)
            continue;
        slot.symbol.reset();
        plan.steps.emplace_back(typing::MapSpare{slot.keycode, std::nullopt});
    }
    // A pool that holds no symbols gives a plan without steps, not even a sync.
    if (!plan.steps.empty())
        plan.steps.emplace_back(typing::Sync{});
    plan.pool = std::move(pool);
    return plan;
}

} // namespace quillo::platform
