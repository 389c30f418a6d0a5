/*
 * Derives a stable identifier from the machine id file by a keyed hash, so the raw id is not what
 * callers receive. The result is cached under a lock after the first success.
 */
#include "quillo/auth/ProvisionMachineIDStore.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QMessageAuthenticationCode>

#include "quillo/bridge/Unicode.h"

namespace quillo::auth {

ProvisionMachineIDStore::ProvisionMachineIDStore(std::string path) : m_path(std::move(path)) {}

ProvisionMachineIDStore &ProvisionMachineIDStore::shared()
{
    static ProvisionMachineIDStore store;
    return store;
}

std::optional<std::string> ProvisionMachineIDStore::read()
{
    // Held during the file read too, so simultaneous first callers do not race on the cache.
    const std::lock_guard lock(m_lock);
    if (m_cachedMachineID)
        return m_cachedMachineID;
    QFile file(QString::fromStdString(m_path));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // machine-id is one line of 32 hex digits; anything longer is not it.
    const QByteArray raw = file.read(4096);
    const auto identifier = identifierFor(std::string_view(raw.constData(), static_cast<std::size_t>(raw.size())));
    // Failures are not cached; a file that appears later is found by the next read.
    if (identifier)
        m_cachedMachineID = identifier;
    return identifier;
}

std::optional<std::string> ProvisionMachineIDStore::identifierFor(std::string_view rawMachineID)
{
    const std::string trimmed = unicode::trimmed(rawMachineID);
    if (trimmed.empty())
        return std::nullopt;
    std::string lowered = trimmed;
    for (char &c : lowered) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    QByteArray digest = QMessageAuthenticationCode::hash(
        QByteArray::fromStdString(lowered), QByteArray(kApplicationKey.data(), kApplicationKey.size()),
        QCryptographicHash::Sha256);
    // Half of the 32-byte digest remains, which gives the 32 hex digits split below as 8-4-4-4-12.
    digest.truncate(16);
    // A name-based UUID of our own kind: version 8, RFC variant.
    digest[6] = static_cast<char>((digest[6] & 0x0f) | 0x80);
    // Keeps the low six bits and sets the top two to binary 10, so 0xff becomes 0xbf.
    digest[8] = static_cast<char>((digest[8] & 0x3f) | 0x80);
    const std::string hex = digest.toHex().toStdString();
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20, 12);
}

} // namespace quillo::auth
