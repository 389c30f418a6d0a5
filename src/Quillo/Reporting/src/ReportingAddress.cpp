/*
 * Splits a reporting address into its parts and builds from them the URL and the authorization
 * header a request needs. parse() checks in a fixed order, so the first problem found is the one
 * that describe() explains.
 */
#include "quillo/reporting/ReportingAddress.h"

#include <QHostAddress>
#include <QUrl>

namespace quillo::reporting {
namespace {

bool isLoopback(const QString &host)
{
    if (host.compare("localhost", Qt::CaseInsensitive) == 0)
        return true;
    // A host name that is not a numeric address gives a null QHostAddress and counts as remote; no
    // name lookup takes place.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

std::string_view describe(AddressError error)
{
    switch (error) {
    case AddressError::malformed:
        return "The reporting address is not a valid URL.";
    case AddressError::insecureScheme:
        return "The reporting address must use https.";
    case AddressError::missingPublicKey:
        return "The reporting address has no public key.";
    case AddressError::missingProject:
        return "The reporting address has no project.";
    }
    return "The reporting address is not a valid URL.";
}

Result<ReportingAddress, AddressError> ReportingAddress::parse(std::string_view text)
{
    const QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return tl::unexpected(AddressError::malformed);
    const QString scheme = url.scheme().toLower();
    // Plain http is accepted for this machine only, where the traffic does not cross a network.
    if (scheme != "https" && !(scheme == "http" && isLoopback(url.host())))
        return tl::unexpected(AddressError::insecureScheme);
    if (url.userName().isEmpty())
        return tl::unexpected(AddressError::missingPublicKey);
    QString path = url.path();
    while (path.endsWith('/'))
        path.chop(1);
    // The last path segment is the project and the rest is the prefix: "/a/b/42/" gives "42" and
    // "/a/b", while "/42" gives an empty prefix.
    const auto slash = path.lastIndexOf('/');
    const QString project = slash < 0 ? path : path.mid(slash + 1);
    if (project.isEmpty())
        return tl::unexpected(AddressError::missingProject);

    ReportingAddress address;
    address.text = std::string(text);
    address.scheme = scheme.toStdString();
    address.host = url.host().toStdString();
    // QUrl gives -1 when no port is named, and envelopeUrl() then writes none.
    address.port = url.port();
    address.pathPrefix = slash <= 0 ? std::string() : path.left(slash).toStdString();
    address.publicKey = url.userName().toStdString();
    address.projectId = project.toStdString();
    return address;
}

std::string ReportingAddress::envelopeUrl() const
{
    // QUrl returns an IPv6 host without its brackets, but a URL needs them to tell its colons from
    // the port's.
    const std::string bracketed = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    std::string url = scheme + "://" + bracketed;
    if (port >= 0)
        url += ":" + std::to_string(port);
    return url + pathPrefix + "/api/" + projectId + "/envelope/";
}

std::string ReportingAddress::authHeader(std::string_view client) const
{
    return "Sentry sentry_version=7, sentry_client=" + std::string(client) + ", sentry_key=" + publicKey;
}

} // namespace quillo::reporting
