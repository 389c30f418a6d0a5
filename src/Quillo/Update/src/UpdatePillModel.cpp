/*
 * Presents the update state to the pill's view as plain values and passes its button presses on.
 * The getters read UpdateState afresh and cache nothing, so forwarding the state's change signals
 * is enough to keep a view current. An action that was left unset makes its button do nothing.
 */
#include "quillo/update/UpdatePillModel.h"

#include "quillo/bridge/Overloaded.h"
#include "quillo/update/UpdateState.h"

namespace quillo::update {

UpdatePillModel::UpdatePillModel(UpdateState &state, UpdatePillActions actions, QObject *parent)
    : QObject(parent), m_state(state), m_actions(std::move(actions))
{
    // Signal to signal: the state has already stored the new value when these fire, so a getter
    // called in response returns it.
    connect(&m_state, &UpdateState::phaseChanged, this, &UpdatePillModel::phaseChanged);
    connect(&m_state, &UpdateState::downloadProgressChanged, this, &UpdatePillModel::downloadProgressChanged);
}

QString UpdatePillModel::form() const
{
    // Idle and Checking fall through to the generic case and give an empty form; they are the same
    // two phases that isVisible leaves out.
    return std::visit(Overloaded{
                          [](const UpdatePhase::Available &) { return QStringLiteral("available"); },
                          [](const UpdatePhase::Downloading &) { return QStringLiteral("downloading"); },
                          [](const UpdatePhase::Extracting &) { return QStringLiteral("extracting"); },
                          [](const UpdatePhase::ReadyToInstall &) { return QStringLiteral("readyToInstall"); },
                          [](const UpdatePhase::Error &) { return QStringLiteral("error"); },
                          [](const auto &) { return QString(); },
                      },
                      m_state.phase().value);
}

QString UpdatePillModel::version() const
{
    // Phases without a version, such as Error, give a null pointer, which becomes an empty string.
    const std::string *version = m_state.phase().version();
    return version ? QString::fromStdString(*version) : QString();
}

double UpdatePillModel::downloadProgress() const { return m_state.downloadProgress(); }

void UpdatePillModel::install()
{
    if (m_actions.install)
        m_actions.install();
}

void UpdatePillModel::dismiss()
{
    if (m_actions.dismiss)
        m_actions.dismiss();
}

void UpdatePillModel::retry()
{
    if (m_actions.retry)
        m_actions.retry();
}

} // namespace quillo::update
