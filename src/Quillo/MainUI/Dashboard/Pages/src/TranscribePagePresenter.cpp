/*
 * Feeds the transcribe page from three view models. Changes in the engine and account models
 * rebuild the cards, provider rows and blocked notice; changes in the settings model rebuild the
 * texts. Each rebuild compares new values with the stored ones and signals only on a difference.
 * Taps go the other way: they become a selection handed to the engine model, and the cards follow
 * once that model signals its change.
 */
#include "quillo/mainui/dashboard/pages/TranscribePagePresenter.h"

#include "quillo/mainui/dashboard/pages/TranscribeSectionTexts.h"

namespace quillo::mainui::dashboard::pages {

using domain::transcribe::EngineType;
using viewmodels::AccountViewModel;
using viewmodels::EngineSelectionViewModel;
using viewmodels::TranscribeSettingsViewModel;

namespace {

// The size is passed explicitly because a string_view need not end in a null character.
QString text(std::string_view value)
{
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

QString toneName(app::CloudStatusTone tone)
{
    switch (tone) {
    case app::CloudStatusTone::neutral:
        return QStringLiteral("neutral");
    case app::CloudStatusTone::warning:
        return QStringLiteral("warning");
    case app::CloudStatusTone::danger:
        return QStringLiteral("danger");
    case app::CloudStatusTone::success:
        return QStringLiteral("success");
    }
    // Reached only for a value that matches none of the cases.
    return QStringLiteral("neutral");
}

QVariantMap cardMap(const TranscribeEngineCardState &card)
{
    return {{QStringLiteral("engine"), text(domain::transcribe::rawValue(card.engine))},
            {QStringLiteral("title"), text(card.title)},
            {QStringLiteral("descriptionOverride"), text(card.descriptionOverride)},
            {QStringLiteral("isSelected"), card.isSelected},
            {QStringLiteral("isExpanded"), card.isExpanded},
            {QStringLiteral("isUnavailable"), card.isUnavailable},
            {QStringLiteral("statusLabel"), text(card.statusLabel)},
            {QStringLiteral("statusTone"), toneName(card.statusTone)},
            {QStringLiteral("isSwitchLocked"), card.isSwitchLocked}};
}

// A row without a badge still gets both badge keys, with an empty label and the neutral tone, so
// readers need not test for them.
QVariantMap rowMap(const CloudProviderRowState &row)
{
    return {{QStringLiteral("engine"), text(domain::transcribe::rawValue(row.engine))},
            {QStringLiteral("name"), text(row.name)},
            {QStringLiteral("description"), text(row.description)},
            {QStringLiteral("isSelected"), row.isSelected},
            {QStringLiteral("isUnavailable"), row.isUnavailable},
            {QStringLiteral("badgeLabel"), row.badge ? text(row.badge->label) : QString()},
            {QStringLiteral("badgeTone"), toneName(row.badge ? row.badge->tone : app::CloudStatusTone::neutral)},
            {QStringLiteral("isEnabled"), row.isEnabled}};
}

// Stores the value and reports whether it differed from the old one. The recompute methods use the
// result to decide on signalling.
template <class Value>
bool assign(Value &slot, Value value)
{
    if (slot == value)
        return false;
    slot = std::move(value);
    return true;
}

void disconnectAll(QList<QMetaObject::Connection> &connections)
{
    for (const auto &connection : connections)
        QObject::disconnect(connection);
    // Drops the dead handles, so the list holds only connections to the current model.
    connections.clear();
}

} // namespace

TranscribePagePresenter::TranscribePagePresenter(QObject *parent) : QObject(parent)
{
    // Fills the properties before a model is set, using default input and empty rules.
    recomputeEngineSection();
    recomputeTexts();
}

void TranscribePagePresenter::setEngineViewModel(EngineSelectionViewModel *model)
{
    if (m_engine == model)
        return;
    // Without this the previous model would keep triggering recomputes after being replaced.
    disconnectAll(m_engineConnections);
    m_engine = model;
    if (model) {
        const auto follow = [this] { recomputeEngineSection(); };
        for (auto signal : {&EngineSelectionViewModel::selectedEngineChanged,
                            &EngineSelectionViewModel::engineExpandedChanged,
                            &EngineSelectionViewModel::isModelSwitchingChanged,
                            &EngineSelectionViewModel::cloudProviderEnginesChanged,
                            &EngineSelectionViewModel::currentEngineChanged})
            m_engineConnections.append(connect(model, signal, this, follow));
        // Queued, so the recompute runs later from the event loop and not in the middle of the
        // model's destruction.
        m_engineConnections.append(connect(model, &QObject::destroyed, this, follow, Qt::QueuedConnection));
    }
    // Runs before the signal, so handlers of engineViewModelChanged already see cards built from
    // the new model.
    recomputeEngineSection();
    Q_EMIT engineViewModelChanged();
}

void TranscribePagePresenter::setAccountViewModel(AccountViewModel *model)
{
    if (m_account == model)
        return;
    disconnectAll(m_accountConnections);
    m_account = model;
    if (model) {
        // Account changes affect only the cloud statuses, but those feed the card, the rows and
        // the notice, so the whole engine section is rebuilt.
        const auto follow = [this] { recomputeEngineSection(); };
        for (auto signal : {&AccountViewModel::cloudTokenStateChanged, &AccountViewModel::authStateChanged,
                            &AccountViewModel::accessSessionSnapshotChanged})
            m_accountConnections.append(connect(model, signal, this, follow));
        m_accountConnections.append(connect(model, &QObject::destroyed, this, follow, Qt::QueuedConnection));
    }
    recomputeEngineSection();
    Q_EMIT accountViewModelChanged();
}

void TranscribePagePresenter::setSettingsViewModel(TranscribeSettingsViewModel *model)
{
    if (m_settings == model)
        return;
    disconnectAll(m_settingsConnections);
    m_settings = model;
    if (model) {
        // Settings feed only the texts, so the engine section is left alone.
        const auto follow = [this] { recomputeTexts(); };
        for (auto signal : {&TranscribeSettingsViewModel::textReplacementRulesChanged,
                            &TranscribeSettingsViewModel::numberFormattingUnavailableReasonChanged})
            m_settingsConnections.append(connect(model, signal, this, follow));
        m_settingsConnections.append(connect(model, &QObject::destroyed, this, follow, Qt::QueuedConnection));
    }
    recomputeTexts();
    Q_EMIT settingsViewModelChanged();
}

void TranscribePagePresenter::setEngineViewModelObject(QObject *model)
{
    // The cast gives null for an object of another type, which then clears the current model just
    // as passing null does.
    setEngineViewModel(qobject_cast<EngineSelectionViewModel *>(model));
}

void TranscribePagePresenter::setAccountViewModelObject(QObject *model)
{
    setAccountViewModel(qobject_cast<AccountViewModel *>(model));
}

void TranscribePagePresenter::setSettingsViewModelObject(QObject *model)
{
    setSettingsViewModel(qobject_cast<TranscribeSettingsViewModel *>(model));
}

std::optional<TranscribeEngineSectionInput> TranscribePagePresenter::sectionInput() const
{
    if (!m_engine)
        return std::nullopt;
    // Filled by position, so the order here must match the members of
    // TranscribeEngineSectionInput.
    return TranscribeEngineSectionInput{m_engine->selectedEngine(),         m_engine->engineExpanded(),
                                        m_engine->cloudProviderEngines(),   m_engine->preferredCloudProviderEngine(),
                                        m_engine->mlxCompatibility().isCompatible(), m_engine->isModelSwitching()};
}

std::optional<CloudEngineStatus> TranscribePagePresenter::cloudEngineStatus(EngineType engine) const
{
    // Without an account no engine has a status, and cloudEngineCard treats a missing status as
    // unavailable.
    if (!m_account)
        return std::nullopt;
    return m_account->cloudEngineStatus(engine);
}

void TranscribePagePresenter::tapCloudCard()
{
    // The check is needed here because the preferred engine is read from the model.
    // tapOnDeviceCard can rely on the check in apply.
    if (m_engine)
        apply(cloudEngineCardTap(m_engine->preferredCloudProviderEngine()));
}

void TranscribePagePresenter::tapOnDeviceCard()
{
    apply(onDeviceEngineCardTap());
}

void TranscribePagePresenter::tapCloudProviderRow(const QString &engine)
{
    const auto rowEngine = domain::transcribe::engineTypeFromRawValue(engine.toStdString());
    // Unknown engine names are ignored, and cloudProviderRowTap turns away mlx in the same quiet
    // way.
    if (!rowEngine)
        return;
    if (const auto selection = cloudProviderRowTap(*rowEngine))
        apply(*selection);
}

QString TranscribePagePresenter::hotwordCorrectionStateText(bool enabled) const
{
    // The qualifier picks the free function; the bare name would find this member.
    return text(pages::hotwordCorrectionStateText(enabled));
}

// Changes nothing in the presenter itself, and a tap without an engine model does nothing.
void TranscribePagePresenter::apply(const TranscribeEngineSelection &selection)
{
    if (m_engine)
        m_engine->applyEngineSelection(selection.engine, selection.expansionAnchor,
                                       selection.allowsCollapseWhenExpanded);
}

void TranscribePagePresenter::recomputeEngineSection()
{
    // Without an engine model the section is built from a default input, so the page always has
    // cards to show.
    const auto input = sectionInput().value_or(TranscribeEngineSectionInput{});
    const CloudEngineStatusLookup status = [this](EngineType engine) { return cloudEngineStatus(engine); };

    QVariantList rows;
    for (const auto &row : cloudProviderRows(input, status))
        rows.append(rowMap(row));
    // Looks up the same engine as the cloud card, so the notice and the card's status label
    // describe the same provider.
    const auto notice = cloudBlockedNotice(status(cloudStatusEngine(input)));

    bool changed = assign(m_cloudCard, cardMap(cloudEngineCard(input, status)));
    // assign has to stand left of the ||. The other way round, an earlier change would
    // short-circuit it and leave this property stale.
    changed = assign(m_onDeviceCard, cardMap(onDeviceEngineCard(input))) || changed;
    changed = assign(m_cloudProviderRows, std::move(rows)) || changed;
    changed = assign(m_cloudBlockedNotice, notice ? text(*notice) : QString()) || changed;
    // One signal covers the four properties, sent after they are all up to date, so a handler
    // never reads a mix of old and new.
    if (changed)
        Q_EMIT engineSectionChanged();
}

void TranscribePagePresenter::recomputeTexts()
{
    // No settings model counts as empty rules and no unavailable reason.
    const std::string rules = m_settings ? m_settings->textReplacementRules() : std::string();
    const auto subtitle =
        numberFormattingSubtitle(m_settings ? m_settings->numberFormattingUnavailableReason() : std::nullopt);
    // Same pattern as in recomputeEngineSection: each assign must run, whatever the earlier ones
    // returned.
    bool changed = assign(m_ruleCountCaption, text(textReplacementRuleCountCaption(rules)));
    changed = assign(m_numberFormattingSubtitle, text(subtitle.text)) || changed;
    changed = assign(m_numberFormattingSubtitleIsWarning, subtitle.isWarning) || changed;
    if (changed)
        Q_EMIT textsChanged();
}

QVariantList TranscribePagePresenter::languages()
{
    QVariantList options;
    for (const auto &language : kTranscribeLanguages)
        options.append(QVariantMap{{QStringLiteral("label"), text(language.label)},
                                   {QStringLiteral("icon"), text(language.icon)}});
    return options;
}

QString TranscribePagePresenter::onDeviceUnavailableNotice()
{
    return text(kOnDeviceUnavailableNotice);
}

} // namespace quillo::mainui::dashboard::pages
