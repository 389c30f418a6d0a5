/*
 * Builds and reads one value that says what the island shows: a kind plus a few payload slots
 * shared by the kinds. A factory fills the slots its kind uses, and each text accessor checks the
 * kind first, so a slot is not read under the wrong meaning. For example m_primary holds the
 * greeting for Hello, the confirmed transcript for Transcribing and the heading for Error. Asking
 * for a field the kind lacks gives an empty string or no value, not a failure.
 */
#include "quillo/hud/DynamicIslandPhase.h"

namespace quillo::hud {

DynamicIslandPhase DynamicIslandPhase::boot(std::optional<QString> message)
{
    DynamicIslandPhase phase(Kind::Boot);
    phase.m_optional = std::move(message);
    return phase;
}

DynamicIslandPhase DynamicIslandPhase::hello(QString text)
{
    DynamicIslandPhase phase(Kind::Hello);
    phase.m_primary = std::move(text);
    return phase;
}

// Confirmed and provisional text stay in separate slots; nullopt means no provisional part, which
// differs from an empty one.
DynamicIslandPhase DynamicIslandPhase::transcribing(QString confirmed, std::optional<QString> provisional)
{
    DynamicIslandPhase phase(Kind::Transcribing);
    phase.m_primary = std::move(confirmed);
    phase.m_optional = std::move(provisional);
    return phase;
}

DynamicIslandPhase DynamicIslandPhase::result(QString text)
{
    DynamicIslandPhase phase(Kind::Result);
    phase.m_primary = std::move(text);
    return phase;
}

// The message goes into m_primary, not m_optional, because a prompt always has one; message() has
// to allow for that.
DynamicIslandPhase DynamicIslandPhase::prompt(QString message, QString actionTitle)
{
    DynamicIslandPhase phase(Kind::Prompt);
    phase.m_primary = std::move(message);
    phase.m_secondary = std::move(actionTitle);
    return phase;
}

DynamicIslandPhase DynamicIslandPhase::error(QString title, std::optional<QString> message)
{
    DynamicIslandPhase phase(Kind::Error);
    phase.m_primary = std::move(title);
    phase.m_optional = std::move(message);
    return phase;
}

DynamicIslandPhase DynamicIslandPhase::errorReport(QString title, QString detail, bool isCrash)
{
    DynamicIslandPhase phase(Kind::ErrorReport);
    phase.m_primary = std::move(title);
    phase.m_secondary = std::move(detail);
    phase.m_isCrash = isCrash;
    return phase;
}

// There is no default case, so a compiler with switch warnings on can point out a new kind without
// a name; the final return covers values outside the enumerators.
QString DynamicIslandPhase::name() const
{
    switch (m_kind) {
    case Kind::Hidden: return QStringLiteral("hidden");
    case Kind::Mini: return QStringLiteral("mini");
    case Kind::Boot: return QStringLiteral("boot");
    case Kind::Hello: return QStringLiteral("hello");
    case Kind::Listening: return QStringLiteral("listening");
    case Kind::Composing: return QStringLiteral("composing");
    case Kind::Transcribing: return QStringLiteral("transcribing");
    case Kind::Processing: return QStringLiteral("processing");
    case Kind::ComposeProcessing: return QStringLiteral("composeProcessing");
    case Kind::Result: return QStringLiteral("result");
    case Kind::Prompt: return QStringLiteral("prompt");
    case Kind::Error: return QStringLiteral("error");
    case Kind::ErrorReport: return QStringLiteral("errorReport");
    case Kind::Toolbar: return QStringLiteral("toolbar");
    }
    return {};
}

QString DynamicIslandPhase::text() const
{
    return m_kind == Kind::Hello || m_kind == Kind::Result ? m_primary : QString();
}

// Boot and Error may have no message, while a prompt's comes from m_primary and is present even
// when empty.
std::optional<QString> DynamicIslandPhase::message() const
{
    switch (m_kind) {
    case Kind::Boot:
    case Kind::Error:
        return m_optional;
    case Kind::Prompt:
        return m_primary;
    default:
        return std::nullopt;
    }
}

QString DynamicIslandPhase::confirmed() const
{
    return m_kind == Kind::Transcribing ? m_primary : QString();
}

std::optional<QString> DynamicIslandPhase::provisional() const
{
    return m_kind == Kind::Transcribing ? m_optional : std::nullopt;
}

// An absent message becomes an invalid QVariant, which QML sees as undefined; a present but empty
// one stays a valid QVariant holding an empty string.
QVariant DynamicIslandPhase::messageValue() const
{
    const auto value = message();
    return value ? QVariant(*value) : QVariant();
}

QVariant DynamicIslandPhase::provisionalValue() const
{
    const auto value = provisional();
    return value ? QVariant(*value) : QVariant();
}

QString DynamicIslandPhase::actionTitle() const
{
    return m_kind == Kind::Prompt ? m_secondary : QString();
}

QString DynamicIslandPhase::title() const
{
    return m_kind == Kind::Error || m_kind == Kind::ErrorReport ? m_primary : QString();
}

QString DynamicIslandPhase::detail() const
{
    return m_kind == Kind::ErrorReport ? m_secondary : QString();
}

bool DynamicIslandPhase::isCapturePhase() const
{
    switch (m_kind) {
    case Kind::Listening:
    case Kind::Composing:
    case Kind::Transcribing:
    case Kind::Processing:
    case Kind::ComposeProcessing:
        return true;
    default:
        return false;
    }
}

// Cards take clicks in HUDPanelController::updateMouseInteraction and are left standing by
// finishProcessingAndHide, so adding a kind here changes both.
bool DynamicIslandPhase::isCard() const
{
    switch (m_kind) {
    case Kind::Result:
    case Kind::Prompt:
    case Kind::Error:
    case Kind::ErrorReport:
        return true;
    default:
        return false;
    }
}

} // namespace quillo::hud
