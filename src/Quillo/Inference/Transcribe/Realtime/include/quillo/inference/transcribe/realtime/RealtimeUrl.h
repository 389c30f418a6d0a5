#pragma once
// Address helpers the dialects share. Pure; any thread.
#include <QString>
#include <QUrl>

#include <optional>

namespace quillo::inference::transcribe::realtime {

// `base` with `component` appended to its path (a "/" in between when the
// path does not end in one); none when the result is not a valid address.
std::optional<QUrl> appendingPath(const QUrl &base, const QString &component);

} // namespace quillo::inference::transcribe::realtime
