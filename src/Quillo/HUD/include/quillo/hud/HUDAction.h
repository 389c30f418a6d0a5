#pragma once
// An optional action of a HUD button: takes nothing, returns nothing, runs on
// the main thread. Copies share the same callable. Actions have no equality, so
// every write of one notifies. QML calls it through `call()`, which does nothing
// when the action is not set.
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace quillo::hud {

class HUDAction {
    Q_GADGET
    QML_VALUE_TYPE(hudAction)
    QML_UNCREATABLE("Actions are set by the application")
    Q_PROPERTY(bool isSet READ isSet CONSTANT)

public:
    HUDAction() = default;
    HUDAction(std::function<void()> fn) // NOLINT(google-explicit-constructor): a callable is an action
        : m_fn(fn ? std::make_shared<const std::function<void()>>(std::move(fn)) : nullptr)
    {
    }

    bool isSet() const { return static_cast<bool>(m_fn); }
    explicit operator bool() const { return isSet(); }

    Q_INVOKABLE void call() const
    {
        if (m_fn)
            (*m_fn)();
    }

private:
    std::shared_ptr<const std::function<void()>> m_fn;
};

} // namespace quillo::hud
