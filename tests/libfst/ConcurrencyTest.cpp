// Compositions search without the library's lock: several threads compose with
// the same frozen transducer while others compile, project, print and free, and
// one thread frees the frozen handle in the middle. Build with
// QUILLO_SANITIZE_THREAD or QUILLO_SANITIZE_ADDRESS to make a race or a use
// after free fail loudly.
#include <libfst/c-api.h>

#include "support/FstImage.h"

#include <quillo/testing/TempFolder.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace quillo::libfst;
using namespace quillo::libfst::testing;

namespace {

TEST(Concurrency, CompositionsRunWhileTheFrozenHandleIsFreed)
{
    quillo::testing::TempFolder folder;
    // Upper-cases a-z, with an optional "!" inserted anywhere at weight 1.
    TestState s{0.0, {{1.0, kEpsilon, labelOfByte('!'), 0}}};
    for (char c = 'a'; c <= 'z'; ++c)
        s.arcs.push_back({0.0, labelOfByte(std::uint8_t(c)), labelOfByte(std::uint8_t(c - 32)), 0});
    const auto path = folder / "upper.libfst.fst";
    writeFile(path, bytesOf(rawImageOf({s})));
    const std::int32_t upper = fst_load(path.c_str());
    ASSERT_GE(upper, 0);

    const std::string text = "concurrentcompositionsreadthefileimageinplace";
    std::atomic<int> succeeded{0};
    std::atomic<int> wrong{0};
    std::atomic<bool> freed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                const std::int32_t a =
                    fst_compile_string(reinterpret_cast<const std::uint8_t *>(text.data()), std::uint32_t(text.size()));
                const std::int32_t r = fst_compose_frozen_shortest_path(std::uint32_t(a), std::uint32_t(upper), 1);
                if (r >= 0) {
                    fst_project(std::uint32_t(r), 1);
                    char out[64];
                    const std::int32_t n = fst_print_output_string(std::uint32_t(r), reinterpret_cast<std::uint8_t *>(out), 64);
                    std::string expected = text;
                    for (char &c : expected)
                        c = char(c - 32);
                    if (n < 0 || std::string(out, std::size_t(n)) != expected)
                        ++wrong;
                    ++succeeded;
                } else if (!freed) {
                    ++wrong; // before the free every composition must succeed
                }
                fst_mutable_free(std::uint32_t(r));
                fst_mutable_free(std::uint32_t(a));
            }
        });
    }
    while (succeeded < 100)
        std::this_thread::yield();
    freed = true;
    fst_free(std::uint32_t(upper));
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_GE(succeeded, 100);

    // After the last composition unpinned it, the slot is free for the next load.
    EXPECT_EQ(fst_load(path.c_str()), upper);
    fst_free(std::uint32_t(upper));
}

} // namespace
