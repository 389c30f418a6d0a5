#pragma once
// What the pill view reads of the update state, and the three actions its
// buttons run. `form` names the pill's form: "available", "downloading",
// "extracting", "readyToInstall", "error", or empty in the hidden phases.
// `version` is the phase's version (empty without one); the error's message
// is not offered, since the pill never shows it. Main thread only.
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "quillo/update/UpdatePillController.h"

namespace quillo::update {

class UpdateState;

class UpdatePillModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the update pill's controller")
    Q_PROPERTY(QString form READ form NOTIFY phaseChanged)
    Q_PROPERTY(QString version READ version NOTIFY phaseChanged)
    Q_PROPERTY(double downloadProgress READ downloadProgress NOTIFY downloadProgressChanged)

public:
    UpdatePillModel(UpdateState &state, UpdatePillActions actions, QObject *parent = nullptr);

    QString form() const;
    QString version() const;
    double downloadProgress() const;

    Q_INVOKABLE void install();
    Q_INVOKABLE void dismiss();
    Q_INVOKABLE void retry();

Q_SIGNALS:
    void phaseChanged();
    void downloadProgressChanged();

private:
    UpdateState &m_state;
    UpdatePillActions m_actions;
};

} // namespace quillo::update
