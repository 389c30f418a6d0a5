#pragma once
// What the Transcribe page shows of its models beyond their own properties:
// the two engine cards, the cloud provider rows with the blocked notice, the
// rule count of the text replacements and the number-formatting subtitle; and
// the taps of the engine section, carried to the engine selection model.
// Values are recomputed whenever a model they come from signals a change and
// notify only when they differ.
//
// Main thread only. The models are not owned; each may be unset or go away.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "quillo/mainui/dashboard/pages/CloudProviderRows.h"
#include "quillo/mainui/dashboard/pages/TranscribeEngineCards.h"
#include "quillo/mainui/dashboard/pages/TranscribeEngineTaps.h"
#include "quillo/mainui/dashboard/viewmodels/AccountViewModel.h"
#include "quillo/mainui/dashboard/viewmodels/EngineSelectionViewModel.h"
#include "quillo/mainui/dashboard/viewmodels/TranscribeSettingsViewModel.h"

namespace quillo::mainui::dashboard::pages {

class TranscribePagePresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *engineViewModel READ engineViewModelObject WRITE setEngineViewModelObject NOTIFY
                   engineViewModelChanged)
    Q_PROPERTY(QObject *accountViewModel READ accountViewModelObject WRITE setAccountViewModelObject NOTIFY
                   accountViewModelChanged)
    Q_PROPERTY(QObject *settingsViewModel READ settingsViewModelObject WRITE setSettingsViewModelObject NOTIFY
                   settingsViewModelChanged)
    // The cards' fields by their names; statusTone is "neutral", "warning", "danger" or "success".
    Q_PROPERTY(QVariantMap cloudCard READ cloudCard NOTIFY engineSectionChanged)
    Q_PROPERTY(QVariantMap onDeviceCard READ onDeviceCard NOTIFY engineSectionChanged)
    // Each {engine, name, description, isSelected, isUnavailable, badgeLabel, badgeTone, isEnabled};
    // badgeLabel is empty for no badge.
    Q_PROPERTY(QVariantList cloudProviderRows READ cloudProviderRowList NOTIFY engineSectionChanged)
    // Empty for no notice.
    Q_PROPERTY(QString cloudBlockedNotice READ cloudBlockedNoticeText NOTIFY engineSectionChanged)
    Q_PROPERTY(QString ruleCountCaption READ ruleCountCaption NOTIFY textsChanged)
    Q_PROPERTY(QString numberFormattingSubtitle READ numberFormattingSubtitleText NOTIFY textsChanged)
    Q_PROPERTY(bool numberFormattingSubtitleIsWarning READ numberFormattingSubtitleIsWarning NOTIFY textsChanged)
    // Each {label, icon}.
    Q_PROPERTY(QVariantList languages READ languages CONSTANT)
    Q_PROPERTY(QString onDeviceUnavailableNotice READ onDeviceUnavailableNotice CONSTANT)

public:
    explicit TranscribePagePresenter(QObject *parent = nullptr);

    void setEngineViewModel(viewmodels::EngineSelectionViewModel *model);
    void setAccountViewModel(viewmodels::AccountViewModel *model);
    void setSettingsViewModel(viewmodels::TranscribeSettingsViewModel *model);

    // What the section reads now; nothing without an engine selection model.
    std::optional<TranscribeEngineSectionInput> sectionInput() const;
    std::optional<CloudEngineStatus> cloudEngineStatus(domain::transcribe::EngineType engine) const;

    // The taps, each asked of the engine selection model at once.
    Q_INVOKABLE void tapCloudCard();
    Q_INVOKABLE void tapOnDeviceCard();
    Q_INVOKABLE void tapCloudProviderRow(const QString &engine);
    Q_INVOKABLE QString hotwordCorrectionStateText(bool enabled) const;

    QObject *engineViewModelObject() const { return m_engine.data(); }
    QObject *accountViewModelObject() const { return m_account.data(); }
    QObject *settingsViewModelObject() const { return m_settings.data(); }
    void setEngineViewModelObject(QObject *model);
    void setAccountViewModelObject(QObject *model);
    void setSettingsViewModelObject(QObject *model);

    QVariantMap cloudCard() const { return m_cloudCard; }
    QVariantMap onDeviceCard() const { return m_onDeviceCard; }
    QVariantList cloudProviderRowList() const { return m_cloudProviderRows; }
    QString cloudBlockedNoticeText() const { return m_cloudBlockedNotice; }
    QString ruleCountCaption() const { return m_ruleCountCaption; }
    QString numberFormattingSubtitleText() const { return m_numberFormattingSubtitle; }
    bool numberFormattingSubtitleIsWarning() const { return m_numberFormattingSubtitleIsWarning; }
    static QVariantList languages();
    static QString onDeviceUnavailableNotice();

Q_SIGNALS:
    void engineViewModelChanged();
    void accountViewModelChanged();
    void settingsViewModelChanged();
    void engineSectionChanged();
    void textsChanged();

private:
    void apply(const TranscribeEngineSelection &selection);
    void recomputeEngineSection();
    void recomputeTexts();

    QPointer<viewmodels::EngineSelectionViewModel> m_engine;
    QPointer<viewmodels::AccountViewModel> m_account;
    QPointer<viewmodels::TranscribeSettingsViewModel> m_settings;
    QList<QMetaObject::Connection> m_engineConnections;
    QList<QMetaObject::Connection> m_accountConnections;
    QList<QMetaObject::Connection> m_settingsConnections;

    QVariantMap m_cloudCard;
    QVariantMap m_onDeviceCard;
    QVariantList m_cloudProviderRows;
    QString m_cloudBlockedNotice;
    QString m_ruleCountCaption;
    QString m_numberFormattingSubtitle;
    bool m_numberFormattingSubtitleIsWarning = false;
};

} // namespace quillo::mainui::dashboard::pages
