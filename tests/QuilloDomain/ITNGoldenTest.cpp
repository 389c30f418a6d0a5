// Chinese ITN on the shipped transducers. Every expected text here was read
// and judged as what a Chinese reader expects to see written; cases where the
// shipped grammar writes something a reader would not expect are left out of
// this table on purpose (the project notes list them).
#include "quillo/domain/ITN/ITNNormalizer.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace quillo::domain;

namespace {

// Asset search for the tests in this file. It answers for one variable and has no resource
// folders, so the real environment and installed resources cannot change which transducers are
// tested.
const ITNAssetSearch &shippedAssets()
{
    // A function-local static is initialised once even when several threads arrive together, which
    // the threaded test below needs; all callers then share the same object.
    static const ITNAssetSearch kSearch{[](const std::string &name) -> std::optional<std::string> {
                                            // The path is a macro fixed at build time and is not
                                            // read from the process environment.
                                            if (name == "QUILLO_ITN_DIR")
                                                return std::string(QUILLO_ITN_BUILD_DIR);
                                            return std::nullopt;
                                        },
                                        {}};
    return kSearch;
}

// Holds bare pointers, which is enough because the rows are string literals and live as long as
// the program.
struct GoldenCase {
    const char *name;
    const char *spoken;
    const char *written;
};

class ITNGoldenTest : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(ITNGoldenTest, Normalises)
{
    // No language is passed, so the normaliser decides from the text. A new row therefore needs at
    // least one Chinese character, or it ends as skippedLanguage.
    const auto result = ITNNormalizer::normalize(GetParam().spoken, std::nullopt, shippedAssets());
    // "applied" says that the run succeeded, not that the text changed: the rows of the Unchanged
    // table must reach this status as well.
    EXPECT_EQ(result.status, ITNStatus::applied);
    EXPECT_EQ(result.text, GetParam().written);
}

// Names the row type in one place, which keeps the tables below compact.
#define GOLDEN(name, spoken, written) GoldenCase{name, spoken, written}

// Plain numbers become digits, but the large units 万 and 亿 stay as characters: 三百万 gives 300万 and
// not 3000000. A run of single digits, as in a phone number, is copied digit by digit, and 幺
// counts as 1 there.
INSTANTIATE_TEST_SUITE_P(
    Cardinals, ITNGoldenTest,
    ::testing::Values(GOLDEN("hundreds", "一百二十三", "123"), GOLDEN("thousands_with_zero", "两千零五", "2005"),
                      GOLDEN("liang_bai", "两百", "200"), GOLDEN("one_thousand_and_one", "一千零一", "1001"),
                      GOLDEN("ninety_nine", "九十九", "99"), GOLDEN("ten_alone", "十", "10"),
                      GOLDEN("wan_unit_kept", "三百万", "300万"),
                      GOLDEN("yi_and_wan_units_kept", "一亿二千万", "1亿2000万"),
                      GOLDEN("counter_after_two_digits", "十五个人", "15个人"),
                      GOLDEN("age_in_sentence", "他今年二十五岁", "他今年25岁"),
                      GOLDEN("phone_number_digit_by_digit", "电话是一三八零零一三八零零零", "电话是13800138000"),
                      GOLDEN("yao_read_as_one", "请拨打幺幺零", "请拨打110")),
    [](const auto &tc) { return std::string(tc.param.name); });

// The part before 点 is read as a whole number and the part after it digit by digit: 四十五点六七 gives
// 45, then 6 and 7. The names "negative" and "below_one" return in other tables, which works
// because the instantiation prefix is part of the full test name.
INSTANTIATE_TEST_SUITE_P(
    Decimals, ITNGoldenTest,
    ::testing::Values(GOLDEN("pi", "三点一四", "3.14"), GOLDEN("below_one", "零点五", "0.5"),
                      GOLDEN("negative", "负二点五", "-2.5"), GOLDEN("two_decimals", "四十五点六七", "45.67")),
    [](const auto &tc) { return std::string(tc.param.name); });

// The spoken marker 百分之 comes before the number and the written sign after it, so the grammar has
// to reorder, not just replace: 百分之三点五 gives 3.5%.
INSTANTIATE_TEST_SUITE_P(
    Percentages, ITNGoldenTest,
    ::testing::Values(GOLDEN("twenty", "百分之二十", "20%"), GOLDEN("decimal", "百分之三点五", "3.5%"),
                      GOLDEN("hundred", "百分之一百", "100%"), GOLDEN("below_one", "百分之零点五", "0.5%"),
                      GOLDEN("ninety_nine_point_nine", "百分之九十九点九", "99.9%"),
                      GOLDEN("in_sentence", "价格上涨了百分之十五", "价格上涨了15%")),
    [](const auto &tc) { return std::string(tc.param.name); });

// A complete date is written with slashes, and month and day are padded to two digits, so 一月一号
// gives 01/01. A year alone keeps its 年. In the last row the commas and full stops split the
// sentence, and the weather part passes through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Dates, ITNGoldenTest,
    ::testing::Values(GOLDEN("full_date", "二零二三年五月十日", "2023/05/10"),
                      GOLDEN("year_end", "二零二五年十二月三十一日", "2025/12/31"),
                      GOLDEN("hao_for_day", "二零二四年一月一号", "2024/01/01"),
                      GOLDEN("historic", "一九四九年十月一日", "1949/10/01"),
                      GOLDEN("year_alone", "一九九八年", "1998年"),
                      GOLDEN("date_in_two_segments", "今天是二零二四年三月十五日，天气很好。",
                             "今天是2024/03/15，天气很好。")),
    [](const auto &tc) { return std::string(tc.param.name); });

// The grammar writes the period of the day as a.m./p.m.; a reader takes
// 3:20p.m. for 下午3:20.
INSTANTIATE_TEST_SUITE_P(
    Times, ITNGoldenTest,
    ::testing::Values(GOLDEN("hours_minutes_seconds", "三点十五分二十秒", "3:15:20"),
                      GOLDEN("twenty_four_hour", "十五点三十分", "15:30"),
                      GOLDEN("afternoon", "下午三点二十分", "3:20p.m."), GOLDEN("half_past", "早上八点半", "8:30a.m."),
                      GOLDEN("evening_without_fen", "晚上九点四十五", "9:45p.m."),
                      GOLDEN("morning_whole_hour", "上午十点", "上午10点"), GOLDEN("noon_hour", "十二点", "12点"),
                      GOLDEN("time_in_sentence", "会议在下午两点半开始", "会议在2:30p.m.开始")),
    [](const auto &tc) { return std::string(tc.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Money, ITNGoldenTest,
    ::testing::Values(GOLDEN("yuan", "三百五十元", "¥350"), GOLDEN("yuan_and_jiao", "九十九元九角", "¥99.9"),
                      GOLDEN("wan_yuan", "一万元", "¥1万"), GOLDEN("dollars", "一百美元", "$100"),
                      GOLDEN("euros", "两千五百欧元", "€2500"), GOLDEN("pounds", "五十英镑", "£50"),
                      GOLDEN("kuai_qian_colloquial", "一千块钱", "1000块钱"), GOLDEN("kuai", "三百五十块", "350块"),
                      GOLDEN("two_sentences_with_money", "我买了二十个苹果，花了一百五十元。",
                             "我买了20个苹果，花了¥150。")),
    [](const auto &tc) { return std::string(tc.param.name); });

// Unit words turn into symbols placed directly after the number, with no space. 度 alone gives a
// bare degree sign; 摄氏度 is needed for °C.
INSTANTIATE_TEST_SUITE_P(
    Measures, ITNGoldenTest,
    ::testing::Values(GOLDEN("metres", "三十米", "30m"), GOLDEN("speed", "一百公里每小时", "100km/h"),
                      GOLDEN("degrees", "二十度", "20°"), GOLDEN("celsius", "二十五摄氏度", "25°C"),
                      GOLDEN("millilitres", "五十毫升", "50ml"), GOLDEN("kilograms", "六十公斤", "60kg"),
                      GOLDEN("centimetres", "一百八十厘米", "180cm"), GOLDEN("decimal_kilometres", "三点五公里", "3.5km"),
                      GOLDEN("grams", "五百克", "500g"), GOLDEN("square_metres", "十二平方米", "12m²")),
    [](const auto &tc) { return std::string(tc.param.name); });

// Chinese says the denominator first: in 三分之一 the 3 comes before the 1, and the written form swaps
// them to 1/3. 一百分之一 with its leading 一 is a fraction, whereas 百分之 starts a percentage in the
// table above.
INSTANTIATE_TEST_SUITE_P(
    Fractions, ITNGoldenTest,
    ::testing::Values(GOLDEN("one_third", "三分之一", "1/3"), GOLDEN("one_half", "二分之一", "1/2"),
                      GOLDEN("negative", "负三分之二", "-2/3"), GOLDEN("four_fifths", "五分之四", "4/5"),
                      GOLDEN("one_tenth", "十分之一", "1/10"), GOLDEN("one_hundredth", "一百分之一", "1/100")),
    [](const auto &tc) { return std::string(tc.param.name); });

// Latin letters must come through untouched, also where they touch the number on either side, as
// in iPhone十五 and 二百五十六G. The ordinal 第二个 keeps its characters even before an English word.
INSTANTIATE_TEST_SUITE_P(
    MixedChineseAndEnglish, ITNGoldenTest,
    ::testing::Values(GOLDEN("model_number", "我用iPhone十五拍照", "我用iPhone15拍照"),
                      GOLDEN("version", "version二点零发布了", "version2.0发布了"),
                      GOLDEN("acronym_and_percent", "GDP增长了百分之六点五", "GDP增长了6.5%"),
                      GOLDEN("storage_size", "我的iPhone有二百五十六G", "我的iPhone有256G"),
                      GOLDEN("ordinal_before_english_word", "打开第二个tab", "打开第二个tab")),
    [](const auto &tc) { return std::string(tc.param.name); });

// Words that contain number characters but are not numbers, small counts and
// ordinals, which Chinese writes in characters.
INSTANTIATE_TEST_SUITE_P(
    Unchanged, ITNGoldenTest,
    ::testing::Values(GOLDEN("small_count", "我有三个苹果", "我有三个苹果"), GOLDEN("two_people", "两个人", "两个人"),
                      GOLDEN("alone", "我一个人去", "我一个人去"), GOLDEN("ordinal_rank", "第一名", "第一名"),
                      GOLDEN("ordinal_chapter", "第三章", "第三章"), GOLDEN("yihuier", "一会儿", "一会儿"),
                      GOLDEN("yidiandian", "一点点", "一点点"), GOLDEN("wanyi_in_case", "万一下雨", "万一下雨"),
                      GOLDEN("yiyang_same", "一样", "一样"), GOLDEN("yixie_some", "一些人", "一些人"),
                      GOLDEN("idiom_sanxin_eryi", "三心二意", "三心二意"), GOLDEN("idiom_qishang_baxia", "七上八下", "七上八下"),
                      GOLDEN("idiom_yiwu_yishi", "一五一十", "一五一十"), GOLDEN("idiom_yixin_yiyi", "一心一意", "一心一意"),
                      GOLDEN("one_sentence", "他说了一句话", "他说了一句话"),
                      GOLDEN("not_at_all", "这个东西一点用都没有", "这个东西一点用都没有"),
                      GOLDEN("no_numbers", "今天天气不错", "今天天气不错"), GOLDEN("greeting", "你好", "你好")),
    [](const auto &tc) { return std::string(tc.param.name); });

// A given language decides before the text is looked at: Chinese text marked "en" comes back as it
// was. Without a language, text with no Chinese characters is skipped.
TEST(ITNGoldenLanguageTest, OtherLanguagesAndLatinTextAreLeftAlone)
{
    auto result = ITNNormalizer::normalize("一百二十三", std::string("en"), shippedAssets());
    EXPECT_EQ(result.status, ITNStatus::skippedLanguage);
    EXPECT_EQ(result.text, "一百二十三");
    result = ITNNormalizer::normalize("call me at five", std::nullopt, shippedAssets());
    EXPECT_EQ(result.status, ITNStatus::skippedLanguage);
    // The region suffix does not matter; zh-CN is treated as Chinese.
    result = ITNNormalizer::normalize("一百二十三", std::string("zh-CN"), shippedAssets());
    EXPECT_EQ(result.text, "123");
}

TEST(ITNGoldenLanguageTest, DiagnosticsOfARealTwoSentenceRun)
{
    const auto result = ITNNormalizer::normalize("我买了二十个苹果，花了一百五十元。", std::nullopt, shippedAssets());
    // ASSERT and not EXPECT, because the lines below dereference the optional.
    ASSERT_TRUE(result.diagnostics);
    // Two clauses and two delimiters. Delimiters count in the total but are copied through, so
    // only the clauses appear as normalised.
    EXPECT_EQ(result.diagnostics->segmentTotal, 4u);
    EXPECT_EQ(result.diagnostics->segmentNormalized, 2u);
    EXPECT_EQ(result.diagnostics->segmentFailed, 0u);
    // 8 + 1 + 7 + 1 characters. In the output 二十 and 20 have equal length, while 一百五十元 (5) shrinks
    // to ¥150 (4), hence 16.
    EXPECT_EQ(result.diagnostics->inputChars, 17u);
    EXPECT_EQ(result.diagnostics->outputChars, 16u);
    EXPECT_GT(result.diagnostics->taggerMs, 0.0);
}

// Four threads run the same four cases through the shared search, each starting at a different
// row, so different texts are in flight at the same time.
TEST(ITNGoldenLanguageTest, CallsFromSeveralThreadsGiveTheSameResults)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"百分之二十", "20%"}, {"二零二三年五月十日", "2023/05/10"}, {"三百五十元", "¥350"}, {"三分之一", "1/3"}};
    std::vector<std::thread> threads;
    // One counter per thread. Each thread writes just its own element and the main thread reads
    // after the joins, so no lock is needed.
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        // The counters and cases are captured by reference and outlive the threads; t is copied
        // because the loop goes on changing it.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 25; ++round) {
                const auto &[spoken, written] = cases[std::size_t(round + t) % cases.size()];
                // Spoken and written differ in all four cases, so a failed run that hands back its
                // input also counts as a mismatch.
                if (ITNNormalizer::normalize(spoken, std::nullopt, shippedAssets()).text != written)
                    ++mismatches[std::size_t(t)];
            }
        });
    }
    // Joining must come before the check and before the vector goes away: destroying a thread that
    // is still joinable ends the program.
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(mismatches, (std::vector<int>{0, 0, 0, 0}));
}

} // namespace
