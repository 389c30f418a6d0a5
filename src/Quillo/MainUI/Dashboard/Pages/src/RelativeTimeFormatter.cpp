/*
 * Formats the time between two moments as short localized text such as "5 min. ago", using ICU.
 * format picks the largest unit that fits, then calls the ICU formatter under a lock. One instance
 * can therefore serve several threads, and shared hands out a common one.
 */
#include "quillo/mainui/dashboard/pages/RelativeTimeFormatter.h"

#include <unicode/locid.h>
#include <unicode/reldatefmt.h>

#include <cmath>
#include <mutex>

namespace quillo::mainui::dashboard::pages {

struct RelativeTimeFormatter::Impl {
    explicit Impl(const icu::Locale &locale)
        : formatter(locale, nullptr, UDAT_STYLE_SHORT, UDISPCTX_CAPITALIZATION_NONE, status)
    {
    }

    UErrorCode status = U_ZERO_ERROR;
    icu::RelativeDateTimeFormatter formatter;
    // ICU's formatters are not safe for concurrent use of one instance.
    mutable std::mutex mutex;
};

RelativeTimeFormatter::RelativeTimeFormatter(const std::string &locale)
    : m_impl(std::make_unique<Impl>(locale.empty() ? icu::Locale::getDefault() : icu::Locale(locale.c_str())))
{
}

// Defined here because unique_ptr needs the complete Impl to destroy it.
RelativeTimeFormatter::~RelativeTimeFormatter() = default;

std::string RelativeTimeFormatter::format(Time date, Time now) const
{
    using namespace std::chrono;
    // A date later than now counts as zero seconds.
    const auto seconds = std::max<long long>(0, duration_cast<std::chrono::seconds>(now - date).count());
    constexpr long long minute = 60, hour = 60 * minute, day = 24 * hour;
    long long amount = seconds;
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
    // Tested from largest to smallest, with months of 30 days and years of 365. Division
    // truncates: 29 days give 4 weeks, 364 days give 12 months.
    if (seconds >= 365 * day) {
        amount = seconds / (365 * day);
        unit = UDAT_REL_UNIT_YEAR;
    } else if (seconds >= 30 * day) {
        amount = seconds / (30 * day);
        unit = UDAT_REL_UNIT_MONTH;
    } else if (seconds >= 7 * day) {
        amount = seconds / (7 * day);
        unit = UDAT_REL_UNIT_WEEK;
    } else if (seconds >= day) {
        amount = seconds / day;
        unit = UDAT_REL_UNIT_DAY;
    } else if (seconds >= hour) {
        amount = seconds / hour;
        unit = UDAT_REL_UNIT_HOUR;
    } else if (seconds >= minute) {
        amount = seconds / minute;
        unit = UDAT_REL_UNIT_MINUTE;
    }

    std::lock_guard lock(m_impl->mutex);
    // If construction failed, each call returns an empty string without touching the formatter.
    if (U_FAILURE(m_impl->status))
        return {};
    icu::UnicodeString text;
    // A fresh status per call, so one failed format does not block later ones.
    UErrorCode status = U_ZERO_ERROR;
    // A negative zero keeps the past tense for "0 sec. ago".
    m_impl->formatter.formatNumeric(std::copysign(static_cast<double>(amount), -1.0), unit, text, status);
    if (U_FAILURE(status))
        return {};
    std::string result;
    text.toUTF8String(result);
    return result;
}

const RelativeTimeFormatter &RelativeTimeFormatter::shared()
{
    static const RelativeTimeFormatter formatter;
    return formatter;
}

} // namespace quillo::mainui::dashboard::pages
