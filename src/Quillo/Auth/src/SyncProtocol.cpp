/*
 * Builds the client's messages for the Convex sync socket as JSON, parses the server's messages
 * into typed values, and derives the socket address from a deployment address. The functions keep
 * no state: session id, versions and timestamps come from the caller. Parsing goes through
 * Members, which hands back a default for a bad field and keeps the first fault, so a parser can
 * read several fields and check once at the end. A fault in a field that is read rejects the whole
 * message, while an unknown message type is passed on by name.
 */
#include "quillo/auth/SyncProtocol.h"

#include <QHostAddress>

#include <cmath>
#include <limits>

#include "quillo/auth/ConvexValue.h"

namespace quillo::auth {

namespace {

using nlohmann::json;

bool isLoopbackHost(const QString &host)
{
    if (host.compare("localhost", Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// A reader of one message's members that remembers the first fault.
class Members {
public:
    // Holds a reference, so the JSON object must outlive the reader. The context is copied and
    // starts the fault text.
    explicit Members(const json &object, std::string context) : m_object(object), m_context(std::move(context)) {}

    const json *find(const char *key) const
    {
        const auto found = m_object.find(key);
        return found == m_object.end() ? nullptr : &*found;
    }

    // The parser stores whole numbers from 0 up as unsigned, so a signed one is negative and ends
    // as a fault. The 0 returned then is a placeholder; check ok() before using it.
    std::uint64_t id(const char *key)
    {
        const auto *value = find(key);
        if (value && value->is_number_unsigned())
            return value->get<std::uint64_t>();
        if (value && value->is_number_float()) {
            const double number = value->get<double>();
            // Whole numbers written as floats pass up to 2^53, beyond which a double cannot hold
            // every integer. 3.0 gives 3; 3.5 and -1.0 are faults.
            if (number >= 0 && number <= 9007199254740992.0 && std::floor(number) == number)
                return static_cast<std::uint64_t>(number);
        }
        fault(std::string(key) + " is not a non-negative integer");
        return 0;
    }

    std::string text(const char *key)
    {
        const auto *value = find(key);
        if (value && value->is_string())
            return value->get<std::string>();
        fault(std::string(key) + " is not text");
        return {};
    }

    bool boolean(const char *key)
    {
        const auto *value = find(key);
        if (value && value->is_boolean())
            return value->get<bool>();
        fault(std::string(key) + " is not a boolean");
        return false;
    }

    // A missing member and one that fromConvexJson refuses are separate faults; both return a JSON
    // null, which a valid member might also decode to, so only ok() tells them apart.
    json value(const char *key)
    {
        const auto *member = find(key);
        if (!member) {
            fault(std::string(key) + " is missing");
            return {};
        }
        auto decoded = fromConvexJson(*member);
        if (!decoded) {
            fault(std::string(key) + ": " + decoded.error());
            return {};
        }
        return std::move(*decoded);
    }

    // Reads the nested object with a reader of its own, then passes on that reader's fault as one
    // of this reader's.
    SyncStateVersion version(const char *key)
    {
        const auto *member = find(key);
        if (!member || !member->is_object()) {
            fault(std::string(key) + " is not an object");
            return {};
        }
        Members inner(*member, m_context + "." + key);
        SyncStateVersion version;
        version.querySet = inner.id("querySet");
        version.identity = inner.id("identity");
        const std::string ts = inner.text("ts");
        // Decoded only once the three fields are known to be good, so that a missing ts is
        // reported as missing text and not as bad base64.
        if (inner.ok()) {
            if (const auto decoded = decodeConvexU64(ts))
                version.ts = *decoded;
            else
                inner.fault("ts is not 8 bytes in base64");
        }
        // The inner fault already starts with this context and a dot, which are cut before fault()
        // adds the context again. "Transition.startVersion: querySet is not ..." becomes
        // "Transition: startVersion: querySet is not ...".
        if (!inner.ok())
            fault(inner.m_fault.substr(m_context.size() + 1));
        return version;
    }

    // Later faults are dropped, as they may only follow from the defaults that the first one left
    // behind.
    void fault(std::string what)
    {
        if (m_fault.empty())
            m_fault = m_context + ": " + std::move(what);
    }
    bool ok() const { return m_fault.empty(); }
    const std::string &faultText() const { return m_fault; }

private:
    const json &m_object;
    std::string m_context;
    std::string m_fault;
};

// Members that are not read here are ignored, but an unknown type is an error, unlike an unknown
// message type in parseSyncServerMessage: skipping a change would leave the caller's query results
// out of step with endVersion.
Result<SyncStateModification, std::string> parseModification(const json &modification)
{
    if (!modification.is_object())
        return fail(std::string("Transition: a modification is not an object"));
    Members members(modification, "Transition modification");
    const std::string type = members.text("type");
    SyncStateModification parsed;
    if (type == "QueryUpdated") {
        SyncQueryUpdated updated;
        updated.queryId = members.id("queryId");
        updated.value = members.value("value");
        parsed = std::move(updated);
    } else if (type == "QueryFailed") {
        SyncQueryFailed failed;
        failed.queryId = members.id("queryId");
        failed.errorMessage = members.text("errorMessage");
        parsed = std::move(failed);
    } else if (type == "QueryRemoved") {
        parsed = SyncQueryRemoved{members.id("queryId")};
    } else if (members.ok()) {
        members.fault("unknown type " + type);
    }
    if (!members.ok())
        return fail(members.faultText());
    return parsed;
}

} // namespace

// An encrypted scheme is accepted for any host, a plain one only for a loopback host, and anything
// else gives nothing. User info and port are kept from the deployment address.
std::optional<QUrl> syncSocketURL(const QUrl &deploymentAddress)
{
    if (!deploymentAddress.isValid() || deploymentAddress.host().isEmpty())
        return std::nullopt;
    QUrl url = deploymentAddress;
    const QString scheme = url.scheme().toLower();
    if (scheme == "https" || scheme == "wss") {
        url.setScheme("wss");
    } else if ((scheme == "http" || scheme == "ws") && isLoopbackHost(url.host())) {
        url.setScheme("ws");
    } else {
        return std::nullopt;
    }
    QString path = url.path();
    // Drops trailing slashes so that none is doubled: the path "/x/" gives "/x/api/", the client
    // version and "/sync".
    while (path.endsWith('/'))
        path.chop(1);
    url.setPath(path + "/api/" + QString::fromUtf8(kSyncClientVersion.data(), kSyncClientVersion.size()) + "/sync");
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

json syncConnectMessage(const std::string &sessionId, std::uint64_t connectionCount,
                        const std::optional<std::string> &lastCloseReason,
                        std::optional<std::uint64_t> maxObservedTimestamp)
{
    json message = {{"type", "Connect"},
                    {"sessionId", sessionId},
                    {"connectionCount", connectionCount},
                    {"lastCloseReason", lastCloseReason ? json(*lastCloseReason) : json(nullptr)}};
    // Left out altogether when there is no timestamp, whereas lastCloseReason is always present
    // and null when unset.
    if (maxObservedTimestamp)
        message["maxObservedTimestamp"] = encodeConvexU64(*maxObservedTimestamp);
    return message;
}

// No token means signing out to "None", with no value member. A token that is set but empty is
// still sent as "User".
json syncAuthenticateMessage(const std::optional<std::string> &identityToken, std::uint64_t baseVersion)
{
    if (!identityToken)
        return {{"type", "Authenticate"}, {"tokenType", "None"}, {"baseVersion", baseVersion}};
    return {{"type", "Authenticate"}, {"tokenType", "User"}, {"value", *identityToken}, {"baseVersion", baseVersion}};
}

json syncModifyQuerySetMessage(std::uint64_t baseVersion, const std::vector<SyncQueryModification> &modifications)
{
    // Starts as an array so that an empty list of modifications is written as [] and not as null.
    auto list = json::array();
    for (const auto &modification : modifications) {
        if (const auto *add = std::get_if<SyncQueryAdd>(&modification)) {
            list.push_back({{"type", "Add"},
                            {"queryId", add->queryId},
                            {"udfPath", add->udfPath},
                            {"args", json::array({toConvexJson(add->args)})}});
        } else {
            // std::get throws if the variant holds neither kind, so a new kind of modification
            // needs its own branch above.
            list.push_back({{"type", "Remove"}, {"queryId", std::get<SyncQueryRemove>(modification).queryId}});
        }
    }
    // The version rises by one for each message, not for each modification: three additions on
    // baseVersion 4 give newVersion 5. The caller has to carry that number into its next message.
    return {{"type", "ModifyQuerySet"},
            {"baseVersion", baseVersion},
            {"newVersion", baseVersion + 1},
            {"modifications", std::move(list)}};
}

// The arguments travel as a list with exactly one element, the argument object, just as for an
// added query.
json syncActionMessage(std::uint64_t requestId, const std::string &udfPath, const json &args)
{
    return {{"type", "Action"},
            {"requestId", requestId},
            {"udfPath", udfPath},
            {"args", json::array({toConvexJson(args)})}};
}

Result<SyncServerMessage, std::string> parseSyncServerMessage(std::string_view text)
{
    const auto message = json::parse(text, nullptr, false);
    if (message.is_discarded())
        return fail(std::string("the message is not JSON"));
    if (!message.is_object())
        return fail(std::string("the message is not an object"));
    const auto type = message.find("type");
    if (type == message.end() || !type->is_string())
        return fail(std::string("the message has no type"));
    const std::string name = type->get<std::string>();
    // Refers to message, which lives until the function returns, and uses the type name as the
    // start of its fault texts.
    Members members(message, name);
    SyncServerMessage parsed;
    if (name == "Transition") {
        SyncTransition transition;
        transition.startVersion = members.version("startVersion");
        transition.endVersion = members.version("endVersion");
        const auto *modifications = members.find("modifications");
        if (!modifications || !modifications->is_array()) {
            members.fault("modifications is not a list");
        } else if (members.ok()) {
            // The first bad modification rejects the whole transition, so a caller is not handed
            // half of the changes.
            for (const auto &modification : *modifications) {
                auto read = parseModification(modification);
                if (!read)
                    return fail(read.error());
                transition.modifications.push_back(std::move(*read));
            }
        }
        parsed = std::move(transition);
    } else if (name == "ActionResponse") {
        SyncActionResponse response;
        response.requestId = members.id("requestId");
        response.success = members.boolean("success");
        // The success flag decides how "result" is read, as a Convex value or as error text, so it
        // must be known good first.
        if (members.ok()) {
            if (response.success)
                response.result = members.value("result");
            else
                response.errorMessage = members.text("result");
        }
        parsed = std::move(response);
    } else if (name == "AuthError") {
        parsed = SyncAuthError{members.text("error")};
    } else if (name == "FatalError") {
        parsed = SyncFatalError{members.text("error")};
    } else if (name == "Ping") {
        parsed = SyncPing{};
    } else {
        // Not an error, so a message type added by the server does not fail the parse.
        parsed = SyncOtherMessage{name};
    }
    // The one check for the fields read above. Until it passes, parsed may hold placeholder
    // defaults.
    if (!members.ok())
        return fail(members.faultText());
    return parsed;
}

} // namespace quillo::auth
