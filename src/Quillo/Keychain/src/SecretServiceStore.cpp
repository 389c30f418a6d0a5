/*
 * Talks to the Secret Service through libsecret's blocking calls, finding items by their service
 * and account attributes. Each method lets the library fill a raw error pointer, takes ownership
 * of it at once, and maps a failure through classify() before looking at the returned data. What
 * the library allocates is released here, after its contents have been copied into standard
 * strings.
 */
#include "quillo/keychain/SecretServiceStore.h"

#include <libsecret/secret.h>

#include <memory>

namespace quillo::keychain {
namespace {

// The static is initialised once, even with several threads, and lives until the process ends, so
// the pointer stays valid. The entry with a null name ends the attribute list.
const SecretSchema *schema()
{
    static const SecretSchema kSchema = {
        "ai.tessarin.quillo.Secret",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &kSchema;
}

struct ErrorDeleter {
    void operator()(GError *error) const { g_error_free(error); }
};
using ErrorPointer = std::unique_ptr<GError, ErrorDeleter>;

// The domain is compared along with the code because GLib error codes are unique only within their
// domain. The error must not be null.
KeychainError classify(const GError *error)
{
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED)
        return KeychainError::locked;
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
        case G_DBUS_ERROR_ACCESS_DENIED:
        case G_DBUS_ERROR_AUTH_FAILED:
            return KeychainError::accessDenied;
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_DISCONNECTED:
            return KeychainError::serviceUnavailable;
        // Other bus errors, such as a missing reply, do not show that the service is absent.
        default:
            return KeychainError::operationFailed;
        }
    }
    // No session bus at all (no address, or nothing listening there).
    if (error->domain == G_IO_ERROR)
        return KeychainError::serviceUnavailable;
    return KeychainError::operationFailed;
}

} // namespace

Result<std::optional<std::string>, KeychainError> SecretServiceStore::read(const std::string &service,
                                                                           const std::string &account)
{
    GError *raw = nullptr;
    // The binary lookup returns the bytes with their length, leaving the text check to this
    // method. The attribute pairs are variadic, so the closing nullptr is required.
    SecretValue *value = secret_password_lookup_binary_sync(schema(), nullptr, &raw, "service", service.c_str(),
                                                            "account", account.c_str(), nullptr);
    ErrorPointer error(raw);
    if (error)
        return tl::unexpected(classify(error.get()));
    // Null without an error means that no item matched.
    if (!value)
        return std::optional<std::string>();
    gsize length = 0;
    const gchar *data = secret_value_get(value, &length);
    std::optional<std::string> text;
    // With an explicit length, g_utf8_validate also rejects embedded NUL bytes. The bytes belong
    // to `value`, so they are copied before it is released.
    if (data && g_utf8_validate(data, static_cast<gssize>(length), nullptr))
        text.emplace(data, length);
    secret_value_unref(value);
    if (!text)
        return tl::unexpected(KeychainError::invalidData);
    return text;
}

Result<void, KeychainError> SecretServiceStore::write(const std::string &service, const std::string &account,
                                                      const std::string &secret)
{
    // The password goes over as a C string, so a NUL byte would silently end
    // it early, and a secret that is not UTF-8 could not be read back as text:
    // such a secret is refused rather than stored changed.
    if (!g_utf8_validate(secret.data(), static_cast<gssize>(secret.size()), nullptr))
        return tl::unexpected(KeychainError::invalidData);
    // The Secret Service replaces an item with the same attributes in place,
    // so a failed store keeps the previous secret.
    const std::string label = service + " " + account;
    GError *raw = nullptr;
    // Items are matched by the two attributes; the label is only a readable name for keyring
    // tools.
    const gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                       secret.c_str(), nullptr, &raw, "service", service.c_str(),
                                                       "account", account.c_str(), nullptr);
    ErrorPointer error(raw);
    if (error)
        return tl::unexpected(classify(error.get()));
    // Covers a refusal that came without error details.
    if (!stored)
        return tl::unexpected(KeychainError::operationFailed);
    return {};
}

Result<void, KeychainError> SecretServiceStore::remove(const std::string &service, const std::string &account)
{
    GError *raw = nullptr;
    // FALSE without an error means there was no such item.
    secret_password_clear_sync(schema(), nullptr, &raw, "service", service.c_str(), "account", account.c_str(),
                               nullptr);
    ErrorPointer error(raw);
    if (error)
        return tl::unexpected(classify(error.get()));
    return {};
}

Result<std::vector<std::string>, KeychainError> SecretServiceStore::accounts(const std::string &service)
{
    GError *raw = nullptr;
    // Leaving out the account matches every account of the service, and SECRET_SEARCH_ALL asks for
    // more than the first match. No flag requests unlocking or loading secrets, since only
    // attributes are needed.
    GList *items = secret_password_search_sync(schema(), SECRET_SEARCH_ALL, nullptr, &raw, "service",
                                               service.c_str(), nullptr);
    ErrorPointer error(raw);
    if (error)
        return tl::unexpected(classify(error.get()));
    std::vector<std::string> result;
    // A null list means no matches: the loop is skipped and the result is empty.
    for (GList *item = items; item; item = item->next) {
        auto *retrievable = static_cast<SecretRetrievable *>(item->data);
        // Returns a reference owned by this loop, released at the end of each pass.
        GHashTable *attributes = secret_retrievable_get_attributes(retrievable);
        if (!attributes)
            continue;
        const auto *serviceValue = static_cast<const gchar *>(g_hash_table_lookup(attributes, "service"));
        const auto *accountValue = static_cast<const gchar *>(g_hash_table_lookup(attributes, "account"));
        // Both strings belong to the table, so the account is copied before the table is released.
        if (serviceValue && service == serviceValue && accountValue)
            result.emplace_back(accountValue);
        g_hash_table_unref(attributes);
    }
    // Frees the list nodes and drops the reference held on each item.
    g_list_free_full(items, g_object_unref);
    return result;
}

} // namespace quillo::keychain
