#pragma once
// The main-window router of the running application: makes the application
// regular, brings the main window to the front when one is open (it never
// opens one itself) and announces inside the process which page the user is
// needed on, as the signal `openMainUI` carrying the route's text
// ("onboarding", "transcribe", "settings"). The main-window scene follows the
// announcement: it opens the window when none is open and shows the page.
// Main thread only; the activation holder must outlive the router.
#include <QObject>
#include <QString>

#include "quillo/orchestrator/MainUIRouting.h"

namespace quillo::shell {

class AppActivation;

class SystemMainUIRouter final : public QObject, public orchestrator::MainUIRouting {
    Q_OBJECT
public:
    // The announcement's name and the key of its one entry.
    static constexpr const char *openNotification = "Quillo.OpenMainUI";
    static constexpr const char *routeKey = "route";

    explicit SystemMainUIRouter(AppActivation &activation, QObject *parent = nullptr);

    void open(app::MainUIRoute route) override;

Q_SIGNALS:
    void openMainUI(const QString &route);

private:
    AppActivation &m_activation;
};

} // namespace quillo::shell
