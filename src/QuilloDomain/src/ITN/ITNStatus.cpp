/*
 * Turns an ITN status into a fixed text name, with "failed" also standing for a value outside the
 * listed cases.
 */
#include "quillo/domain/ITN/ITNStatus.h"

namespace quillo::domain {

std::string_view name(ITNStatus status)
{
    switch (status) {
    case ITNStatus::applied:
        return "applied";
    case ITNStatus::skippedLanguage:
        return "skippedLanguage";
    case ITNStatus::missingAssets:
        return "missingAssets";
    case ITNStatus::failed:
        return "failed";
    }
    return "failed";
}

} // namespace quillo::domain
