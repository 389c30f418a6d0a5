#include "quillo/bridge/UrlRedaction.h"

namespace quillo {

std::string redactedUrl(std::string_view url)
{
    // Query and fragment go first: an '@' in them must not be taken for the
    // end of a user-info part.
    if (const auto cut = url.find_first_of("?#"); cut != std::string_view::npos)
        url = url.substr(0, cut);

    const auto schemeEnd = url.find("://");
    const std::size_t authorityStart = schemeEnd == std::string_view::npos ? 0 : schemeEnd + 3;
    auto authorityEnd = url.find('/', authorityStart);
    if (authorityEnd == std::string_view::npos)
        authorityEnd = url.size();
    const auto authority = url.substr(authorityStart, authorityEnd - authorityStart);
    // The last '@' ends the user-info: a password may itself contain '@'.
    const auto at = authority.rfind('@');
    if (at == std::string_view::npos)
        return std::string(url);

    std::string out(url.substr(0, authorityStart));
    out.append(authority.substr(at + 1));
    out.append(url.substr(authorityEnd));
    return out;
}

} // namespace quillo
