// Any text as settings.json: a file that reads as settings is written back
// and reads as the same values (numbers JSON cannot hold excepted, which the
// store documents as not kept), and every reader converts every stored value
// without fault.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "quillo/settings/UserDefaults.h"

using namespace quillo::settings;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    auto values = UserDefaults::decodeFile(text);
    if (!values)
        return 0;
    for (auto it = values->begin(); it != values->end();) {
        const auto *number = std::get_if<double>(&it->second);
        it = number && !std::isfinite(*number) ? values->erase(it) : std::next(it);
    }
    const std::string written = UserDefaults::encodeFile(*values);
    auto again = UserDefaults::decodeFile(written);
    if (!again || *again != *values)
        std::abort();

    auto store = UserDefaults::inMemory();
    for (const auto &[key, value] : *values)
        store->setObject(key, value);
    for (const auto &key : store->keys()) {
        if (!store->contains(key) || !store->object(key))
            std::abort();
        (void)store->string(key);
        (void)store->data(key);
        (void)store->integer(key);
        (void)store->doubleValue(key);
        (void)store->floatValue(key);
        (void)store->boolean(key);
        (void)store->isBoolean(key);
    }
    return 0;
}
