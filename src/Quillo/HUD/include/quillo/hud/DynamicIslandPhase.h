#pragma once
// What the HUD island shows: fourteen cases, some carrying texts. A value; two
// phases are equal when they are the same case with equal payloads (an absent
// optional text differs from an empty one). Readable from QML as `islandPhase`.
#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace quillo::hud {

class DynamicIslandPhase {
    Q_GADGET
    QML_VALUE_TYPE(islandPhase)
    QML_UNCREATABLE("Phases are set by the HUD controller")
    Q_PROPERTY(Kind kind READ kind CONSTANT)
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(bool isCompact READ isCompact CONSTANT)
    Q_PROPERTY(bool isVisible READ isVisible CONSTANT)
    Q_PROPERTY(bool isInteractive READ isInteractive CONSTANT)
    Q_PROPERTY(bool isCapturePhase READ isCapturePhase CONSTANT)
    Q_PROPERTY(bool isCard READ isCard CONSTANT)
    // Payloads for the views; the optional texts are null when absent.
    Q_PROPERTY(QString text READ text CONSTANT)
    Q_PROPERTY(QVariant message READ messageValue CONSTANT)
    Q_PROPERTY(QString confirmed READ confirmed CONSTANT)
    Q_PROPERTY(QVariant provisional READ provisionalValue CONSTANT)
    Q_PROPERTY(QString actionTitle READ actionTitle CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString detail READ detail CONSTANT)
    Q_PROPERTY(bool isCrash READ isCrash CONSTANT)

public:
    // Declaration order is the order of the cases.
    enum class Kind {
        Hidden,
        Mini,
        Boot,
        Hello,
        Listening,
        Composing,
        Transcribing,
        Processing,
        ComposeProcessing,
        Result,
        Prompt,
        Error,
        ErrorReport,
        Toolbar,
    };
    Q_ENUM(Kind)

    DynamicIslandPhase() = default; // hidden

    static DynamicIslandPhase hidden() { return {}; }
    static DynamicIslandPhase mini() { return DynamicIslandPhase(Kind::Mini); }
    static DynamicIslandPhase boot(std::optional<QString> message);
    static DynamicIslandPhase hello(QString text);
    static DynamicIslandPhase listening() { return DynamicIslandPhase(Kind::Listening); }
    static DynamicIslandPhase composing() { return DynamicIslandPhase(Kind::Composing); }
    static DynamicIslandPhase transcribing(QString confirmed, std::optional<QString> provisional);
    static DynamicIslandPhase processing() { return DynamicIslandPhase(Kind::Processing); }
    static DynamicIslandPhase composeProcessing() { return DynamicIslandPhase(Kind::ComposeProcessing); }
    static DynamicIslandPhase result(QString text);
    static DynamicIslandPhase prompt(QString message, QString actionTitle);
    static DynamicIslandPhase error(QString title, std::optional<QString> message);
    static DynamicIslandPhase errorReport(QString title, QString detail, bool isCrash);
    static DynamicIslandPhase toolbar() { return DynamicIslandPhase(Kind::Toolbar); }

    Kind kind() const { return m_kind; }
    // The case name as written in code ("composeProcessing"), for logs and the placeholder view.
    QString name() const;

    // Payloads; each accessor answers for the cases that carry that field and
    // gives an empty (or absent) value for the others.
    QString text() const;                    // hello, result
    std::optional<QString> message() const;  // boot, prompt, error
    QString confirmed() const;               // transcribing
    std::optional<QString> provisional() const; // transcribing
    QString actionTitle() const;             // prompt
    QString title() const;                   // error, errorReport
    QString detail() const;                  // errorReport
    bool isCrash() const { return m_isCrash; } // errorReport
    QVariant messageValue() const;
    QVariant provisionalValue() const;

    // False for the four cards, true for the other ten cases.
    bool isCompact() const { return !isCard(); }
    bool isVisible() const { return m_kind != Kind::Hidden; }
    // The four cards and the toolbar.
    bool isInteractive() const { return isCard() || m_kind == Kind::Toolbar; }
    bool isCapturePhase() const;
    // result, prompt, error, errorReport.
    bool isCard() const;

    friend bool operator==(const DynamicIslandPhase &, const DynamicIslandPhase &) = default;

private:
    explicit DynamicIslandPhase(Kind kind) : m_kind(kind) {}

    Kind m_kind = Kind::Hidden;
    // hello/result text, transcribing confirmed, prompt message, error/errorReport title.
    QString m_primary;
    // prompt actionTitle, errorReport detail.
    QString m_secondary;
    // boot message, transcribing provisional, error message.
    std::optional<QString> m_optional;
    bool m_isCrash = false;
};

} // namespace quillo::hud
