#pragma once
// The HUD island's one observable object: the phase, the live spectrum, the
// processing progress, the toolbar's compose-mode appearance, five flags, the
// nine button actions, the live-transcript pill's widths and the island's size
// from the HUD's size table (the view binds to it). Main thread only. Writing a
// value equal to the current one notifies nobody; writing an action always
// notifies (actions have no equality). The state draws nothing and never calls
// its own actions.
#include <QColor>
#include <QList>
#include <QObject>
#include <QSizeF>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

#include "quillo/hud/DynamicIslandPhase.h"
#include "quillo/hud/HUDAction.h"
#include "quillo/hud/HUDPanelGeometry.h"

namespace quillo::hud {

class DynamicIslandState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the HUD panel controller")

    Q_PROPERTY(quillo::hud::DynamicIslandPhase phase READ phase WRITE setPhase NOTIFY phaseChanged)
    Q_PROPERTY(QList<float> audioSpectrum READ audioSpectrum WRITE setAudioSpectrum NOTIFY audioSpectrumChanged)
    Q_PROPERTY(double progress READ progress WRITE setProgress NOTIFY progressChanged)
    Q_PROPERTY(bool isTranscribingPendingRewrite READ isTranscribingPendingRewrite WRITE setTranscribingPendingRewrite
                   NOTIFY isTranscribingPendingRewriteChanged)
    Q_PROPERTY(quillo::hud::HUDAction onDismiss READ onDismiss WRITE setOnDismiss NOTIFY onDismissChanged)
    Q_PROPERTY(quillo::hud::HUDAction onCopy READ onCopy WRITE setOnCopy NOTIFY onCopyChanged)
    Q_PROPERTY(quillo::hud::HUDAction onRetry READ onRetry WRITE setOnRetry NOTIFY onRetryChanged)
    Q_PROPERTY(quillo::hud::HUDAction onAskAI READ onAskAI WRITE setOnAskAI NOTIFY onAskAIChanged)
    Q_PROPERTY(quillo::hud::HUDAction onSecondaryAction READ onSecondaryAction WRITE setOnSecondaryAction
                   NOTIFY onSecondaryActionChanged)
    Q_PROPERTY(quillo::hud::HUDAction onComposeSelect READ onComposeSelect WRITE setOnComposeSelect
                   NOTIFY onComposeSelectChanged)
    Q_PROPERTY(quillo::hud::HUDAction onTeleprompter READ onTeleprompter WRITE setOnTeleprompter
                   NOTIFY onTeleprompterChanged)
    Q_PROPERTY(quillo::hud::HUDAction onCopyLastResult READ onCopyLastResult WRITE setOnCopyLastResult
                   NOTIFY onCopyLastResultChanged)
    Q_PROPERTY(quillo::hud::HUDAction onToolbarDismiss READ onToolbarDismiss WRITE setOnToolbarDismiss
                   NOTIFY onToolbarDismissChanged)
    Q_PROPERTY(bool hasLastResult READ hasLastResult WRITE setHasLastResult NOTIFY hasLastResultChanged)
    Q_PROPERTY(bool isMiniHovered READ isMiniHovered WRITE setMiniHovered NOTIFY isMiniHoveredChanged)
    Q_PROPERTY(QString toolbarModeName READ toolbarModeName WRITE setToolbarModeName NOTIFY toolbarModeNameChanged)
    // Null when the current mode has no icon.
    Q_PROPERTY(QVariant toolbarModeIconSystemName READ toolbarModeIconSystemNameValue NOTIFY
                   toolbarModeIconSystemNameChanged)
    Q_PROPERTY(QColor toolbarModeColor READ toolbarModeColor WRITE setToolbarModeColor NOTIFY toolbarModeColorChanged)
    Q_PROPERTY(bool usesSubtleMiniModeBorder READ usesSubtleMiniModeBorder WRITE setUsesSubtleMiniModeBorder
                   NOTIFY usesSubtleMiniModeBorderChanged)
    Q_PROPERTY(bool isComposeSessionActive READ isComposeSessionActive WRITE setComposeSessionActive
                   NOTIFY isComposeSessionActiveChanged)
    Q_PROPERTY(bool isTranscribingComposeContext READ isTranscribingComposeContext
                   WRITE setTranscribingComposeContext NOTIFY isTranscribingComposeContextChanged)
    // Written by the live-transcript view: the laid-out width of its row.
    Q_PROPERTY(double transcriptContentWidth READ transcriptContentWidth WRITE setTranscriptContentWidth
                   NOTIFY transcriptContentWidthChanged)
    Q_PROPERTY(double transcriptPillWidth READ transcriptPillWidth NOTIFY transcriptPillWidthChanged)
    Q_PROPERTY(QSizeF islandSize READ islandSize NOTIFY islandSizeChanged)

public:
    using Phase = DynamicIslandPhase;

    explicit DynamicIslandState(QObject *parent = nullptr);

    const Phase &phase() const { return m_phase; }
    void setPhase(const Phase &phase);

    const QList<float> &audioSpectrum() const { return m_audioSpectrum; }
    void setAudioSpectrum(const QList<float> &levels);

    // Fill of the processing ring; not clamped.
    double progress() const { return m_progress; }
    void setProgress(double progress);

    bool isTranscribingPendingRewrite() const { return m_isTranscribingPendingRewrite; }
    void setTranscribingPendingRewrite(bool pending);

    const HUDAction &onDismiss() const { return m_onDismiss; }
    void setOnDismiss(const HUDAction &action);
    const HUDAction &onCopy() const { return m_onCopy; }
    void setOnCopy(const HUDAction &action);
    const HUDAction &onRetry() const { return m_onRetry; }
    void setOnRetry(const HUDAction &action);
    const HUDAction &onAskAI() const { return m_onAskAI; }
    void setOnAskAI(const HUDAction &action);
    const HUDAction &onSecondaryAction() const { return m_onSecondaryAction; }
    void setOnSecondaryAction(const HUDAction &action);
    const HUDAction &onComposeSelect() const { return m_onComposeSelect; }
    void setOnComposeSelect(const HUDAction &action);
    const HUDAction &onTeleprompter() const { return m_onTeleprompter; }
    void setOnTeleprompter(const HUDAction &action);
    const HUDAction &onCopyLastResult() const { return m_onCopyLastResult; }
    void setOnCopyLastResult(const HUDAction &action);
    const HUDAction &onToolbarDismiss() const { return m_onToolbarDismiss; }
    void setOnToolbarDismiss(const HUDAction &action);

    bool hasLastResult() const { return m_hasLastResult; }
    void setHasLastResult(bool has);

    bool isMiniHovered() const { return m_isMiniHovered; }
    void setMiniHovered(bool hovered);

    const QString &toolbarModeName() const { return m_toolbarModeName; }
    void setToolbarModeName(const QString &name);

    const std::optional<QString> &toolbarModeIconSystemName() const { return m_toolbarModeIconSystemName; }
    void setToolbarModeIconSystemName(const std::optional<QString> &name);
    QVariant toolbarModeIconSystemNameValue() const;

    const QColor &toolbarModeColor() const { return m_toolbarModeColor; }
    void setToolbarModeColor(const QColor &color);

    bool usesSubtleMiniModeBorder() const { return m_usesSubtleMiniModeBorder; }
    void setUsesSubtleMiniModeBorder(bool subtle);

    bool isComposeSessionActive() const { return m_isComposeSessionActive; }
    void setComposeSessionActive(bool active);

    bool isTranscribingComposeContext() const { return m_isTranscribingComposeContext; }
    void setTranscribingComposeContext(bool compose);

    // The live-transcript row's width as last laid out; 0 until the view has
    // reported one in this transcript. Zero and negative widths are ignored.
    double transcriptContentWidth() const { return m_transcriptContentWidth; }
    void setTranscriptContentWidth(double width);
    // The live-transcript pill's width, moved towards the row's width by the
    // transcript width follower. Entering the transcribing phase from another
    // one starts it again at 120 and forgets the last row width.
    double transcriptPillWidth() const { return m_transcriptPillWidth; }
    void setTranscriptPillWidth(double width);

    // The island's size now (islandSize() of the size table). It is up to date
    // when the signal of the change that moved it is emitted; islandSizeChanged
    // follows that signal.
    QSizeF islandSize() const { return m_islandSize; }

    // The show operations: each enters its named phase; the recording, boot and
    // greeting pills also empty the spectrum, and all but the cards and the
    // toolbar reset the progress. None touches actions or lasting flags.
    void showBoot(const std::optional<QString> &message);
    void showHello(const QString &text);
    void showListening();
    void showComposing();
    void showTranscribing(const QString &confirmed, const std::optional<QString> &provisional);
    void showTranscribingPending(const QString &confirmed);
    void showProcessing();
    void showComposeProcessing();
    void showResult(const QString &text);
    void showPrompt(const QString &message, const QString &actionTitle);
    void showError(const QString &title, const std::optional<QString> &message);
    void showErrorReport(const QString &title, const QString &detail, bool isCrash);
    void showToolbar();
    // Enter hidden / mini (unless already there), then clear the transient
    // fields in every case.
    void hide();
    void returnToMini();

Q_SIGNALS:
    void phaseChanged();
    void audioSpectrumChanged();
    void progressChanged();
    void isTranscribingPendingRewriteChanged();
    void onDismissChanged();
    void onCopyChanged();
    void onRetryChanged();
    void onAskAIChanged();
    void onSecondaryActionChanged();
    void onComposeSelectChanged();
    void onTeleprompterChanged();
    void onCopyLastResultChanged();
    void onToolbarDismissChanged();
    void hasLastResultChanged();
    void isMiniHoveredChanged();
    void toolbarModeNameChanged();
    void toolbarModeIconSystemNameChanged();
    void toolbarModeColorChanged();
    void usesSubtleMiniModeBorderChanged();
    void isComposeSessionActiveChanged();
    void isTranscribingComposeContextChanged();
    void transcriptContentWidthChanged();
    void transcriptPillWidthChanged();
    void islandSizeChanged();

private:
    // Stores `value`, brings the island's size up to date, emits `signal` and
    // then, if the size moved, islandSizeChanged. Nothing when `value` is stored.
    template <class T>
    void assignSized(T &field, const T &value, void (DynamicIslandState::*signal)());
    void notifyIslandSize();

    // Spectrum, progress, mini hover, pending rewrite and compose context.
    void resetTransientState();

    Phase m_phase;
    QList<float> m_audioSpectrum;
    double m_progress = 0;
    bool m_isTranscribingPendingRewrite = false;
    HUDAction m_onDismiss;
    HUDAction m_onCopy;
    HUDAction m_onRetry;
    HUDAction m_onAskAI;
    HUDAction m_onSecondaryAction;
    HUDAction m_onComposeSelect;
    HUDAction m_onTeleprompter;
    HUDAction m_onCopyLastResult;
    HUDAction m_onToolbarDismiss;
    bool m_hasLastResult = false;
    bool m_isMiniHovered = false;
    QString m_toolbarModeName = QStringLiteral("Rewrite");
    std::optional<QString> m_toolbarModeIconSystemName = QStringLiteral("pencil.line");
    QColor m_toolbarModeColor = QColor(Qt::white);
    bool m_usesSubtleMiniModeBorder = true;
    bool m_isComposeSessionActive = false;
    bool m_isTranscribingComposeContext = false;
    double m_transcriptContentWidth = 0;
    double m_transcriptPillWidth = kTranscribingMinWidth;
    QSizeF m_islandSize;
    // The size last announced by islandSizeChanged.
    QSizeF m_notifiedIslandSize;
};

} // namespace quillo::hud
