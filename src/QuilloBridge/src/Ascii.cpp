#include "quillo/bridge/Ascii.h"

namespace quillo::ascii {

std::string lowered(std::string_view text)
{
    std::string out(text);
    for (char &c : out)
        c = toLower(c);
    return out;
}

} // namespace quillo::ascii
