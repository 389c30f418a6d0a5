#pragma once
// Inserts text by paste: keeps the user's clipboard (through the restore
// coordinator), puts the text on the clipboard as plain text, waits briefly
// for the change to register, posts the paste shortcut and schedules the
// restore after the settle delay. With a trace sink (terminal pastes under
// the debug trace) it reports sizes, a hash prefix, change counts and timings,
// never the text. Main thread only; everything passed in outlives it.
#include <qcoro/qcorotask.h>

#include <functional>
#include <string>

#include "quillo/async/Clock.h"
#include "quillo/platform/InsertionDiagnostics.h"
#include "quillo/platform/KeySynthesizer.h"
#include "quillo/platform/Pasteboard.h"
#include "quillo/platform/PasteboardRestoreCoordinator.h"

namespace quillo::platform {

class PasteboardInserter {
public:
    struct PasteResult {
        bool ok = false; // the paste keys were made and posted
        PasteboardInsertMetrics metrics;
    };
    using TraceSink = std::function<void(const std::string &)>;

    static constexpr async::Duration kCommitTimeout = std::chrono::milliseconds(150);
    static constexpr async::Duration kCommitPollInterval = std::chrono::milliseconds(5);
    static constexpr async::Duration kDefaultSettleDelay = std::chrono::milliseconds(140);

    PasteboardInserter(Pasteboard &pasteboard, KeySynthesizer &keys, PasteboardRestoreCoordinator &restore,
                       async::Clock &clock)
        : m_pasteboard(pasteboard), m_keys(keys), m_restore(restore), m_clock(clock)
    {
    }

    QCoro::Task<PasteResult> insertByPasteWithMetrics(std::string text, async::Duration settleDelay,
                                                 TraceSink terminalDiagnosticsLog = {},
                                                 PasteShortcut shortcut = PasteShortcut::standard);
    QCoro::Task<bool> insertByPaste(std::string text);
    // Whether the change counter reached `targetChangeCount` in time.
    QCoro::Task<bool> waitForPasteboardCommit(std::int64_t targetChangeCount, async::Duration timeout,
                                              async::Duration pollInterval);

private:
    Pasteboard &m_pasteboard;
    KeySynthesizer &m_keys;
    PasteboardRestoreCoordinator &m_restore;
    async::Clock &m_clock;
};

} // namespace quillo::platform
