#pragma once
// One observable value that a coordinator re-evaluates on. Connecting it makes
// `onChange` run, in `context`'s thread, after every change of that value; the
// connection ends with `context`. Stores expose their change signals this way:
//     observedChange(&settings, &SettingsStore::transcribeProviderIdChanged)
#include <QMetaObject>
#include <QObject>

#include <functional>
#include <vector>

namespace quillo::settings {

using ObservedChange = std::function<QMetaObject::Connection(QObject *context, std::function<void()> onChange)>;

template <class Object, class Signal>
ObservedChange observedChange(Object *object, Signal signal)
{
    return [object, signal](QObject *context, std::function<void()> onChange) {
        return QObject::connect(object, signal, context, [onChange = std::move(onChange)] { onChange(); });
    };
}

// Connects every change in `changes` to `onChange`; the connections, for disconnecting.
inline std::vector<QMetaObject::Connection> connectChanges(const std::vector<ObservedChange> &changes,
                                                           QObject *context, const std::function<void()> &onChange)
{
    std::vector<QMetaObject::Connection> connections;
    connections.reserve(changes.size());
    for (const auto &change : changes)
        connections.push_back(change(context, onChange));
    return connections;
}

inline void disconnectAll(std::vector<QMetaObject::Connection> &connections)
{
    for (auto &connection : connections)
        QObject::disconnect(connection);
    connections.clear();
}

} // namespace quillo::settings
