#pragma once
// The main window's control rules as the views read them (DashboardControls in
// QML): the slider's mapping. Stateless; main thread.
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace quillo::mainui::components {

class DashboardControls : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE double sliderValue(double x, double width, double lower, double upper) const;
    Q_INVOKABLE double sliderFillWidth(double value, double lower, double upper, double width) const;
};

} // namespace quillo::mainui::components
