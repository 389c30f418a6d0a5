// libFuzzer target for the loader: any byte string is a candidate file image.
// Whatever the loader accepts must then be safe to search: compositions,
// printing and projection may not read outside the image (AddressSanitizer
// checks every access, and the image buffer is exactly the file's size).
#include <libfst/fst.h>
#include <libfst/mutable-fst.h>
#include <libfst/ops/compose-shortest-path.h>
#include <libfst/string.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

using namespace quillo::libfst;

namespace {

MutableFst compiled(std::string_view text)
{
    return compileString({reinterpret_cast<const std::uint8_t *>(text.data()), text.size()});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    LoadFailure failure;
    const auto fst = Fst::fromImage({reinterpret_cast<const std::byte *>(data), size}, &failure);
    if (!fst) {
        const std::string text = message(failure);
        return text.empty() ? 1 : 0; // every refusal has a description
    }
    static constexpr std::string_view inputs[] = {"", "a", "ab", "ba", std::string_view("\x01\xff", 2)};
    for (std::string_view input : inputs) {
        auto outcome = composeShortestPath(compiled(input), *fst, 1);
        auto *path = std::get_if<MutableFst>(&outcome);
        if (!path)
            continue;
        (void)printStringFromTape(*path);
        // A composition result, projected, is the next composition's input, as
        // in the normaliser; short paths only, to keep each run quick.
        if (path->numStates() > 16)
            continue;
        MutableFst next = path->clone();
        next.projectLabels(true);
        auto again = composeShortestPath(next, *fst, 1);
        if (auto *second = std::get_if<MutableFst>(&again))
            (void)printStringFromTape(*second);
    }
    return 0;
}
