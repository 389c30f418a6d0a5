#pragma once
// The Settings page's tabs for its tab bar (SettingsTabList in QML): their
// raw values in bar order and their titles. Stateless; main thread.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace quillo::mainui::dashboard::pages {

class SettingsTabList : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QStringList rawValues READ rawValues CONSTANT)

public:
    using QObject::QObject;

    static QStringList rawValues();
    // The tab's title; empty for a text that names no tab.
    Q_INVOKABLE static QString title(const QString &raw);
};

} // namespace quillo::mainui::dashboard::pages
