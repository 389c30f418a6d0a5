#pragma once

// The machine identifier sent to the cloud backend by anonymous requests. It
// is derived from the system's machine id (/etc/machine-id, trimmed and
// lower-cased) as an application-specific keyed hash (HMAC-SHA256 under a
// fixed application key), written as a lower-case UUID, so the raw machine id
// never leaves the computer. Read once successfully, it is kept for the life
// of the store; an unreadable or empty file is tried again next time. Any
// thread.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quillo::auth {

class ProvisionMachineIDStore {
public:
    static constexpr std::string_view kMachineIDPath = "/etc/machine-id";
    static constexpr std::string_view kApplicationKey = "ai.tessarin.quillo.provision-machine-id";

    explicit ProvisionMachineIDStore(std::string path = std::string(kMachineIDPath));

    // The one store of the process, on /etc/machine-id.
    static ProvisionMachineIDStore &shared();

    std::optional<std::string> read();

    // The identifier for one raw machine id; nothing when it is blank.
    static std::optional<std::string> identifierFor(std::string_view rawMachineID);

private:
    std::string m_path;
    std::mutex m_lock;
    std::optional<std::string> m_cachedMachineID;
};

} // namespace quillo::auth
