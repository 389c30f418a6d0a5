// Best-path composition on small hand-made transducers, each just big enough
// to show one rule of the search: ties, the epsilon filter, cycles, zero and
// negative weights.
#include <libfst/ops/compose-shortest-path.h>

#include "support/FstImage.h"

#include <gtest/gtest.h>

using namespace quillo::libfst;
using namespace quillo::libfst::testing;

namespace {

constexpr Label L(char c) { return labelOfByte(std::uint8_t(c)); }

MutableFst composed(const MutableFst &a, const Fst &b, SearchStats *stats = nullptr)
{
    auto outcome = composeShortestPath(a, b, 1, stats);
    if (auto *error = std::get_if<ComposeError>(&outcome))
        throw std::runtime_error(std::string(describe(*error)));
    return std::move(std::get<MutableFst>(outcome));
}

std::vector<Arc> arcsOf(const MutableFst &path)
{
    std::vector<Arc> arcs;
    for (const auto &s : path.states())
        arcs.insert(arcs.end(), s.arcs.begin(), s.arcs.end());
    return arcs;
}

TEST(ComposeShortestPath, EmptyResultsAreSuccesses)
{
    const auto identity = frozenOf({{0.0, {{0.0, L('a'), L('a'), 0}}}});
    const auto noStart = frozenOf({{0.0, {}}}, kNoState);

    EXPECT_TRUE(composed(MutableFst{}, *identity).isEmpty()) << "A empty";
    EXPECT_TRUE(composed(compiled("a"), *noStart).isEmpty()) << "B's start is none";
    auto zero = composeShortestPath(compiled("a"), *identity, 0);
    ASSERT_TRUE(std::holds_alternative<MutableFst>(zero));
    EXPECT_TRUE(std::get<MutableFst>(zero).isEmpty()) << "count 0";
    EXPECT_TRUE(composed(compiled("b"), *identity).isEmpty()) << "no pair of final states reachable";
}

TEST(ComposeShortestPath, CountsAboveOneAreRefused)
{
    const auto identity = frozenOf({{0.0, {}}});
    auto two = composeShortestPath(compiled("a"), *identity, 2);
    ASSERT_TRUE(std::holds_alternative<ComposeError>(two));
    EXPECT_EQ(std::get<ComposeError>(two), ComposeError::UnsupportedPathCount);
}

TEST(ComposeShortestPath, StartPairThatIsFinalGivesOneStateWithoutArcs)
{
    const auto b = frozenOf({{0.75, {{0.0, L('a'), L('a'), 0}}}});
    MutableFst a = compiled("");
    a.setFinal(0, 0.5);
    const MutableFst path = composed(a, *b);
    ASSERT_EQ(path.numStates(), 1u);
    EXPECT_EQ(path.start(), 0u);
    EXPECT_EQ(path.numArcs(), 0u);
    EXPECT_DOUBLE_EQ(path.state(0).final, 1.25);
}

TEST(ComposeShortestPath, KeepsTheStepWeightsAndTheFinalWeightOnTheLastState)
{
    // a:x/1 then b:y/2, final 0.5; and a cheaper dead end a:z/0 that never finishes.
    const auto b = frozenOf({
        {kWeightZero, {{1.0, L('a'), L('x'), 1}, {0.0, L('a'), L('z'), 3}}},
        {kWeightZero, {{2.0, L('b'), L('y'), 2}}},
        {0.5, {}},
        {kWeightZero, {}},
    });
    const MutableFst path = composed(compiled("ab"), *b);
    EXPECT_EQ(outputOf(path), "xy");
    const auto arcs = arcsOf(path);
    ASSERT_EQ(arcs.size(), 2u);
    EXPECT_EQ(arcs[0], (Arc{1.0, L('a'), L('x'), 1}));
    EXPECT_EQ(arcs[1], (Arc{2.0, L('b'), L('y'), 2}));
    EXPECT_EQ(path.state(0).final, kWeightZero);
    EXPECT_EQ(path.state(2).final, 0.5);
    EXPECT_DOUBLE_EQ(pathWeight(path), 3.5);
}

TEST(ComposeShortestPath, EqualTotalsGoToTheCandidateReachedFirst)
{
    // Both paths total 1.0; y's state is expanded first (it is nearer and of
    // lower rank), x's was reached first and has the smaller id.
    const auto b = frozenOf({
        {kWeightZero, {{1.0, L('a'), L('x'), 2}, {0.5, L('a'), L('y'), 1}}},
        {0.5, {}},
        {0.0, {}},
    });
    EXPECT_EQ(outputOf(composed(compiled("a"), *b)), "x");
}

TEST(ComposeShortestPath, EqualDistancesGoToTheSmallerPredecessor)
{
    // Via x (id 1, distance 1) and via y (id 2, distance 0) both reach the end at 1
    // in as many steps; the y route is found first (y's state is nearer and of
    // lower rank), the x route has the smaller predecessor id.
    const auto b = frozenOf({
        {kWeightZero, {{1.0, L('a'), L('x'), 2}, {0.0, L('a'), L('y'), 1}}},
        {kWeightZero, {{1.0, L('b'), L('q'), 3}}},
        {kWeightZero, {{0.0, L('b'), L('p'), 3}}},
        {0.0, {}},
    });
    EXPECT_EQ(outputOf(composed(compiled("ab"), *b)), "xp");
}

TEST(ComposeShortestPath, EqualDistancesFromOnePredecessorGoToTheSmallerInputThenOutputLabel)
{
    // A: two arcs with epsilon output from state 0 to 1 (input labels 5, then 3).
    MutableFst a;
    a.addState();
    a.addState();
    a.setStart(0);
    a.setFinal(1, 0.0);
    a.addArc(0, {0.0, 5, kEpsilon, 1});
    a.addArc(0, {0.0, 3, kEpsilon, 1});
    // B: two input-epsilon arcs from 0 to 1 (output labels 7, then 4).
    const auto b = frozenOf({{kWeightZero, {{0.0, kEpsilon, 7, 1}, {0.0, kEpsilon, 4, 1}}}, {0.0, {}}});

    const auto arcs = arcsOf(composed(a, *b));
    ASSERT_EQ(arcs.size(), 1u) << "one both-epsilon step";
    EXPECT_EQ(arcs[0].ilabel, 3u);
    EXPECT_EQ(arcs[0].olabel, 4u);
}

TEST(ComposeShortestPath, EqualDistancesGoToThePathWithFewerSteps)
{
    // Two ways to "ab" of weight 0: p q r L b (five steps) and s S b (three). The
    // long one reaches b's state through the state of the smaller id: B's rank
    // puts 9 after 3 (the dear arc 3 -> 9 sees to that), so the short route's
    // state after "a" is reached last. Fewer steps win before the smaller id.
    const auto b = frozenOf({
        {kWeightZero, {{0.0, kEpsilon, L('p'), 1}, {0.0, kEpsilon, L('s'), 9}}},
        {kWeightZero, {{0.0, kEpsilon, L('q'), 2}}},
        {kWeightZero, {{0.0, kEpsilon, L('r'), 3}}},
        {kWeightZero, {{0.0, L('a'), L('L'), 4}, {100.0, kEpsilon, L('z'), 9}}},
        {kWeightZero, {{0.0, L('b'), L('b'), 7}}},
        {kWeightZero, {}},
        {kWeightZero, {{0.0, L('b'), L('b'), 7}}},
        {0.0, {}},
        {kWeightZero, {}},
        {kWeightZero, {{0.0, L('a'), L('S'), 6}}},
    });
    ASSERT_TRUE(b->inputEpsilonAcyclic());
    ASSERT_GT(b->inputEpsilonRank(9), b->inputEpsilonRank(3));
    EXPECT_EQ(outputOf(composed(compiled("ab"), *b)), "sSb");
}

TEST(ComposeShortestPath, EpsilonFilterAllowsOneInterleavingOfEpsilonMoves)
{
    // A moves on 98:eps, B moves on eps:z. Reached: the start, A alone (filter 2),
    // B alone (filter 1) and both at once (filter 0). Neither single-side state
    // may go on with the other side alone, which would add two more states.
    MutableFst a;
    a.addState();
    a.addState();
    a.setStart(0);
    a.setFinal(1, 0.0);
    a.addArc(0, {0.0, 98, kEpsilon, 1});
    const auto b = frozenOf({{kWeightZero, {{0.0, kEpsilon, L('z'), 1}}}, {0.0, {}}});

    SearchStats stats;
    const MutableFst path = composed(a, *b, &stats);
    EXPECT_EQ(stats.states, 4u);
    const auto arcs = arcsOf(path);
    ASSERT_EQ(arcs.size(), 1u);
    EXPECT_EQ(arcs[0], (Arc{0.0, 98, L('z'), 1}));
}

TEST(ComposeShortestPath, MatchedMovesFollowEpsilonMovesOnEitherSide)
{
    // B first inserts "<" on its own, then matches a and b.
    const auto b = frozenOf({
        {kWeightZero, {{0.0, kEpsilon, L('<'), 1}}},
        {kWeightZero, {{0.0, L('a'), L('a'), 2}}},
        {kWeightZero, {{0.0, L('b'), L('b'), 3}}},
        {0.0, {}},
    });
    EXPECT_EQ(outputOf(composed(compiled("ab"), *b)), "<ab");

    // A first deletes its "a" (epsilon output), then matches "b".
    MutableFst a;
    for (int i = 0; i < 3; ++i)
        a.addState();
    a.setStart(0);
    a.setFinal(2, 0.0);
    a.addArc(0, {0.0, L('a'), kEpsilon, 1});
    a.addArc(1, {0.0, L('b'), L('b'), 2});
    const auto onlyB = frozenOf({{kWeightZero, {{0.0, L('b'), L('B'), 1}}}, {0.0, {}}});
    const MutableFst path = composed(a, *onlyB);
    const auto arcs = arcsOf(path);
    ASSERT_EQ(arcs.size(), 2u);
    EXPECT_EQ(arcs[0], (Arc{0.0, L('a'), kEpsilon, 1}));
    EXPECT_EQ(arcs[1], (Arc{0.0, L('b'), L('B'), 2}));
}

TEST(ComposeShortestPath, ZeroWeightCyclesEndWithARealPath)
{
    // Input-epsilon arcs only: 0 -P/5-> 1, 0 -R-> 2, 2 -Q-> 3, 3 -X-> 1, 1 -Y-> 3,
    // state 3 final; all weights 0 but P. Once 3 is finished, a tie through 1
    // would make 3 and 1 each other's parent; the best path must still be R Q.
    const auto b = frozenOf({
        {kWeightZero, {{5.0, kEpsilon, L('P'), 1}, {0.0, kEpsilon, L('R'), 2}}},
        {kWeightZero, {{0.0, kEpsilon, L('Y'), 3}}},
        {kWeightZero, {{0.0, kEpsilon, L('Q'), 3}}},
        {0.0, {{0.0, kEpsilon, L('X'), 1}}},
    });
    const MutableFst path = composed(compiled(""), *b);
    EXPECT_EQ(outputOf(path), "RQ");
    EXPECT_EQ(pathWeight(path), 0.0);

    // A zero-weight self-loop on every state of a longer input.
    const auto loops = frozenOf({
        {kWeightZero, {{0.0, kEpsilon, kEpsilon, 0}, {0.0, L('a'), L('a'), 1}}},
        {0.0, {{0.0, kEpsilon, L('.'), 1}, {0.0, L('a'), L('a'), 1}}},
    });
    EXPECT_EQ(outputOf(composed(compiled("aaaa"), *loops)), "aaaa");
}

// For "ab": a:x/1 b:b/0 (weight 1) and a:y/2 eps:z/-5 b:b/0 (weight -3). A
// search that finishes a state for good when it leaves the queue finishes the
// end state through x at 1 before the negative step is seen.
std::vector<TestState> negativeDetour()
{
    return {
        {kWeightZero, {{1.0, L('a'), L('x'), 1}, {2.0, L('a'), L('y'), 2}}},
        {kWeightZero, {{0.0, L('b'), L('b'), 3}}},
        {kWeightZero, {{-5.0, kEpsilon, L('z'), 1}}},
        {0.0, {}},
    };
}

TEST(ComposeShortestPath, NegativeStepsLeadToTheBestPathInEitherSearch)
{
    // Without, and with an input-epsilon loop of weight 1 on the end state,
    // which makes the search label-correcting.
    for (const bool loop : {false, true}) {
        auto states = negativeDetour();
        if (loop)
            states[3].arcs.push_back({1.0, kEpsilon, L('!'), 3});
        const auto b = frozenOf(states);
        ASSERT_EQ(b->inputEpsilonAcyclic(), !loop);
        SearchStats stats;
        const MutableFst path = composed(compiled("ab"), *b, &stats);
        EXPECT_EQ(outputOf(path), "yzb") << "loop " << loop;
        EXPECT_EQ(pathWeight(path), -3.0) << "loop " << loop;
        if (loop) {
            EXPECT_GT(stats.expanded, stats.states) << "a state is expanded again after its distance dropped";
        } else {
            EXPECT_EQ(stats.expanded, stats.states) << "in rank order each state is expanded once";
        }
    }
}

TEST(ComposeShortestPath, ACyclicAIsSearchedLabelCorrecting)
{
    // A: "a" then "b", and back from after "b" to the start on "c" with weight -1.
    MutableFst a;
    for (int i = 0; i < 3; ++i)
        a.addState();
    a.setStart(0);
    a.setFinal(2, 0.0);
    a.addArc(0, {0.0, L('a'), L('a'), 1});
    a.addArc(1, {0.0, L('b'), L('b'), 2});
    a.addArc(2, {-1.0, L('c'), L('c'), 0});
    const auto b = frozenOf(negativeDetour());
    const MutableFst path = composed(a, *b);
    EXPECT_EQ(outputOf(path), "yzb");
    EXPECT_EQ(pathWeight(path), -3.0);
}

TEST(ComposeShortestPath, ANegativeCycleOfBThatTheInputUnrollsIsNoCycleOfTheSearch)
{
    // Like the tagger's token loop: a loop of weight -1 per "a", taken once per input byte.
    const auto b = frozenOf({{0.5, {{-1.0, L('a'), L('x'), 0}}}});
    ASSERT_TRUE(b->inputEpsilonAcyclic());
    const MutableFst path = composed(compiled("aaaa"), *b);
    EXPECT_EQ(outputOf(path), "xxxx");
    EXPECT_EQ(pathWeight(path), -3.5);
}

TEST(ComposeShortestPath, AReachableNegativeCycleFailsTheSearch)
{
    // After "a", B can go round 1 -> 2 -> 1 on input epsilon for -1 a turn.
    const auto b = frozenOf({
        {kWeightZero, {{0.0, L('a'), L('a'), 1}}},
        {0.0, {{0.5, kEpsilon, L('u'), 2}}},
        {kWeightZero, {{-1.5, kEpsilon, L('v'), 1}}},
    });
    auto outcome = composeShortestPath(compiled("a"), *b, 1);
    ASSERT_TRUE(std::holds_alternative<ComposeError>(outcome));
    EXPECT_EQ(std::get<ComposeError>(outcome), ComposeError::NegativeCycle);

    // Not reached: the input has no "a", so the search ends with no path.
    EXPECT_TRUE(composed(compiled("b"), *b).isEmpty());
}

TEST(ComposeShortestPath, ANegativeCycleBehindManyStatesFailsToo)
{
    // A chain of 2000 input-epsilon states of weight 0 in front of the loop:
    // the bound grows with the states reached, and the search still ends.
    std::vector<TestState> states;
    const StateId chain = 2000;
    for (StateId s = 0; s < chain; ++s)
        states.push_back({kWeightZero, {{0.0, kEpsilon, L('.'), s + 1}}});
    states.push_back({0.0, {{0.25, kEpsilon, L('u'), chain + 1}}});
    states.push_back({kWeightZero, {{-0.5, kEpsilon, L('v'), chain}}});
    const auto b = frozenOf(states);
    auto outcome = composeShortestPath(compiled(""), *b, 1);
    ASSERT_TRUE(std::holds_alternative<ComposeError>(outcome));
    EXPECT_EQ(std::get<ComposeError>(outcome), ComposeError::NegativeCycle);
}

TEST(ComposeShortestPath, ArcsOfInfiniteWeightAreNoPath)
{
    const auto b = frozenOf({
        {kWeightZero, {{kWeightZero, L('a'), L('x'), 1}, {-kWeightZero, L('a'), L('y'), 1}}},
        {0.0, {}},
    });
    EXPECT_TRUE(composed(compiled("a"), *b).isEmpty());
}

TEST(ComposeShortestPath, LeavesAUntouched)
{
    const auto b = frozenOf({{0.0, {{1.0, L('a'), L('b'), 0}}}});
    const MutableFst a = compiled("aa");
    const std::uint64_t changes = a.changeCount();
    const MutableFst path = composed(a, *b);
    EXPECT_EQ(outputOf(path), "bb");
    EXPECT_EQ(a.changeCount(), changes);
    EXPECT_EQ(outputOf(a), "aa");
}

} // namespace
