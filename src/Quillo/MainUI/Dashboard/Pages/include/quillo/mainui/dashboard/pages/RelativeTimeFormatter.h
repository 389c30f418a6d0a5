#pragma once
// Short relative phrases for past moments ("5 min. ago", "vor 3 Std."), in a
// locale's own words, for the history rows. The unit is the largest that
// fits the distance (seconds under a minute, then minutes, hours, days,
// weeks under 30 days, months under a year, then years), counted down to a
// whole number. A moment after `now` reads as `now` itself: a history entry
// is never in the future, and a clock that moved back should not say so.
// Any thread once made; each instance has its own formatter.
#include <chrono>
#include <memory>
#include <string>

namespace quillo::mainui::dashboard::pages {

class RelativeTimeFormatter {
public:
    using Time = std::chrono::system_clock::time_point;

    // An ICU locale name ("en_US", "de_DE"); the empty text is the user's
    // locale (the process's default, from the environment).
    explicit RelativeTimeFormatter(const std::string &locale = {});
    ~RelativeTimeFormatter();
    RelativeTimeFormatter(const RelativeTimeFormatter &) = delete;
    RelativeTimeFormatter &operator=(const RelativeTimeFormatter &) = delete;

    // How long before `now` `date` was.
    std::string format(Time date, Time now) const;

    // The user's locale, made on first use and shared by every row.
    static const RelativeTimeFormatter &shared();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace quillo::mainui::dashboard::pages
