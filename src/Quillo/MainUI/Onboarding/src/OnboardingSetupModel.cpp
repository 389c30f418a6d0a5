/*
 * Keeps the selected card and the stored transcription provider in step. The constructor either
 * adopts the stored choice or applies the default card; later, select() checks a click and hands
 * it to applySelection(), which looks up the provider, stores its id and reports to the flow.
 * Providers are read from the store at each use, so one added while the step is shown is found by
 * the next click.
 */
#include "quillo/mainui/onboarding/OnboardingSetupModel.h"

#include <QVariantMap>

#include <algorithm>

namespace quillo::mainui::onboarding {
namespace {

// Passes the length along, since a string_view need not end in a zero byte.
QString text(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

} // namespace

OnboardingSetupModel::OnboardingSetupModel(settings::ProviderStore &providers, settings::SettingsStore &settings,
                                           const app::MLXCompatibilityStatus &onDevice, Report reportCanContinue,
                                           QObject *parent)
    : QObject(parent), m_providers(providers), m_settings(settings), m_cards(onboardingEngineCards(onDevice)),
      m_report(std::move(reportCanContinue))
{
    // Showing the step again keeps the choice already made; only a click
    // on a card writes one.
    const auto stored = storedEngineChoice(m_settings.transcribeProviderId(),
                                           m_providers.providers(AIProviderType::transcribe));
    // Applies the member's initial value, the DashScope card, and reports through
    // applySelection(), hence the early return.
    if (!stored.kept) {
        applySelection(m_selected);
        return;
    }
    // A kept choice without a card leaves the DashScope card highlighted while the stored provider
    // stays as it is. No signal is needed, as nothing can be connected yet.
    if (stored.card)
        m_selected = *stored.card;
    if (m_report)
        m_report(true);
}

QVariantList OnboardingSetupModel::cards() const
{
    QVariantList list;
    // The engine entry is the same raw text that select() takes back and selectedEngine() returns,
    // so a view can compare and pass it on unchanged.
    for (const auto &card : m_cards)
        list.append(QVariantMap{{QStringLiteral("engine"), text(domain::transcribe::rawValue(card.engine))},
                                {QStringLiteral("title"), text(card.title)},
                                {QStringLiteral("description"), text(card.description)},
                                {QStringLiteral("dimmed"), card.dimmed},
                                {QStringLiteral("note"), text(card.note)},
                                {QStringLiteral("recommended"), card.recommended}});
    return list;
}

QString OnboardingSetupModel::selectedEngine() const { return text(domain::transcribe::rawValue(m_selected)); }

void OnboardingSetupModel::select(const QString &engine)
{
    const auto type = domain::transcribe::engineTypeFromRawValue(engine.toStdString());
    if (!type)
        return;
    const auto card = std::ranges::find(m_cards, *type, &EngineCard::engine);
    if (card == m_cards.end() || card->dimmed)
        return;
    // Only the signal depends on a change: clicking the selected card again still applies it,
    // which replaces a kept provider that has no card of its own.
    if (m_selected != *type) {
        m_selected = *type;
        Q_EMIT selectedEngineChanged();
    }
    applySelection(*type);
}

void OnboardingSetupModel::applySelection(EngineType engine)
{
    // Held in a local because the selection reads the list through a span, which does not own it.
    const auto providers = m_providers.providers(AIProviderType::transcribe);
    const auto selection = applyEngineSelection(engine, providers);
    // Without a matching provider the stored id stays as it was, though the card is already
    // selected; the report below still goes out.
    if (selection.transcribeProviderId)
        m_settings.setTranscribeProviderId(selection.transcribeProviderId);
    if (m_report)
        m_report(selection.canContinue);
}

} // namespace quillo::mainui::onboarding
