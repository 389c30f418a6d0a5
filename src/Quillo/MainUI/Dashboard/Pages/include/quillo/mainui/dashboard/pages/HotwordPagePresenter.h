#pragma once
// The hotword page's term count and its clipboard actions over the hotword
// editor model: Import hands the clipboard's plain text to the model (the
// empty text when it holds none), Export replaces the clipboard's contents
// with the model's export text as plain text. Main thread only; the model is
// not owned and may be unset or go away.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "quillo/mainui/dashboard/viewmodels/HotwordEditorViewModel.h"

namespace quillo::mainui::dashboard::pages {

class HotwordPagePresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *viewModel READ viewModelObject WRITE setViewModelObject NOTIFY viewModelChanged)
    Q_PROPERTY(QString termCountLabel READ termCountLabel NOTIFY termCountLabelChanged)

public:
    explicit HotwordPagePresenter(QObject *parent = nullptr);

    QObject *viewModelObject() const { return m_model.data(); }
    void setViewModelObject(QObject *model);
    QString termCountLabel() const { return m_termCountLabel; }

    Q_INVOKABLE void importFromClipboard();
    Q_INVOKABLE void exportToClipboard();

Q_SIGNALS:
    void viewModelChanged();
    void termCountLabelChanged();

private:
    void recomputeTermCount();

    QPointer<viewmodels::HotwordEditorViewModel> m_model;
    QMetaObject::Connection m_linesConnection;
    QString m_termCountLabel;
};

} // namespace quillo::mainui::dashboard::pages
