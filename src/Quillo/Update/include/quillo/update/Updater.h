#pragma once
// The updater: checks the update feed named in the application information on
// a schedule and when asked, downloads an update, verifies its signature,
// unpacks it, installs it in place of the running copy and starts the new copy
// once this process has ended. It presents nothing itself: every step goes to
// the user driver, and it goes on only on the driver's replies. Main thread.
#include <memory>
#include <string>

#include "quillo/bridge/Result.h"
#include "quillo/update/UpdaterCallbacks.h"
#include "quillo/update/UpdaterConfiguration.h"

namespace quillo::update {

class Updater {
public:
    // With this process's configuration (defaultUpdaterConfiguration()).
    Updater(UpdaterUserDriver &driver, UpdaterDelegate &delegate);
    Updater(UpdaterUserDriver &driver, UpdaterDelegate &delegate, UpdaterConfiguration configuration);
    virtual ~Updater();
    Updater(const Updater &) = delete;
    Updater &operator=(const Updater &) = delete;

    // Fails (and never touches the network) without a feed address.
    virtual Result<void, std::string> start();
    // A check the user started.
    virtual void checkForUpdates();

protected:
    UpdaterUserDriver &m_driver;
    UpdaterDelegate &m_delegate;

private:
    struct Session;
    std::unique_ptr<Session> m_session;
};

} // namespace quillo::update
