// Any bytes as the lines of history.jsonl: each line that reads as an entry
// is written again and reads back as the same entry (apart from its fresh
// id), so rewriting the history never changes what it holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "quillo/history/HistoryRecord.h"

using namespace quillo::history;

namespace {

void checkLine(std::string_view bytes)
{
    const auto text = decodeLine(bytes);
    if (!text)
        return;
    const auto item = decodeItem(*text);
    if (!item)
        return;
    const std::string line = encodeLine(*item);
    if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1)
        std::abort();
    const auto againText = decodeLine(std::string_view(line).substr(0, line.size() - 1));
    if (!againText)
        std::abort();
    auto again = decodeItem(*againText);
    if (!again)
        std::abort();
    again->id = item->id;
    if (!(*again == *item))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    std::size_t start = 0;
    while (start <= bytes.size()) {
        const std::size_t end = std::min(bytes.find('\n', start), bytes.size());
        checkLine(bytes.substr(start, end - start));
        start = end + 1;
    }
    return 0;
}
