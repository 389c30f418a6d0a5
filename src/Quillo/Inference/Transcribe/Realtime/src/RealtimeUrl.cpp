/*
 * Appends a path to a base address that has a scheme and a host, adding a slash only where needed:
 * /api and /api/ both give /api/v1/realtime.
 */
#include "quillo/inference/transcribe/realtime/RealtimeUrl.h"

namespace quillo::inference::transcribe::realtime {

std::optional<QUrl> appendingPath(const QUrl &base, const QString &component)
{
    if (!base.isValid() || base.scheme().isEmpty() || base.host().isEmpty())
        return std::nullopt;
    QUrl url = base;
    QString path = url.path();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + component);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

} // namespace quillo::inference::transcribe::realtime
