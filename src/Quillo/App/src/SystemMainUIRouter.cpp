#include "quillo/shell/SystemMainUIRouter.h"

#include "quillo/shell/AppActivation.h"

namespace quillo::shell {

SystemMainUIRouter::SystemMainUIRouter(AppActivation &activation, QObject *parent)
    : QObject(parent), m_activation(activation)
{
}

void SystemMainUIRouter::open(app::MainUIRoute route)
{
    m_activation.setActivationPolicy(ActivationPolicy::regular);
    // With no main window open there is nothing to bring forward; the
    // announcement still goes out.
    m_activation.frontMainWindow();
    const auto raw = app::rawValue(route);
    Q_EMIT openMainUI(QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size())));
}

} // namespace quillo::shell
