/*
 * Provides the fixture that the pipeline tests build on, with real inserters, inspectors and focus
 * gate placed over fake system services. All timed parts share one manual clock, so waits, retries
 * and the clipboard restore advance together and only when a test moves it. A test calls
 * focusField first, then adjusts the fakes, then drives the pipeline's task. By default typed or
 * pasted text does not reach the field; fieldTakesTypingAndPaste connects the two.
 */
#pragma once
// The insertion stack over the fakes and the manual clock: a focused text
// field of process 42, a clipboard, synthesised keys, and a driver that moves
// the clock until a task is done.
#include <gtest/gtest.h>

#include <QString>

#include "quillo/async/MainThread.h"
#include "quillo/async/ManualClock.h"
#include "quillo/platform/InsertionPipeline.h"
#include "quillo/platform/fakes/FakeAccessibility.h"
#include "quillo/platform/fakes/FakeKeySynthesizer.h"
#include "quillo/platform/fakes/FakePasteboard.h"
#include "quillo/platform/fakes/FakeRunningApplications.h"

namespace quillo::platform::testing {

// Members are built from top to bottom and later ones are handed the earlier ones, so the fakes
// and the clock must stay above the parts that use them, and the pipeline below its parts.
class InsertionFixture : public ::testing::Test {
protected:
    fakes::FakeAccessibility ax;
    fakes::FakeRunningApplications apps;
    async::ManualClock clock;
    AXInspector inspector{ax};
    FocusGate gate{inspector, apps, clock};
    AXTextTargetInspector targets{inspector};
    AXInserter axInserter{inspector};
    fakes::FakeKeySynthesizer keys;
    KeyboardInserter keyboard{keys, clock};
    fakes::FakePasteboard pasteboard;
    PasteboardRestoreCoordinator restore{clock};
    PasteboardInserter paster{pasteboard, keys, restore, clock};
    // Read through a callback, as is debugTrace, so a test can change either after the pipeline
    // has been built.
    bool trusted = true;
    bool debugTrace = false;
    std::vector<std::string> logLines;
    InsertionPipeline pipeline{{gate, targets, axInserter, keyboard, paster, apps, clock, [this] { return trusted; }},
                               [this] { return debugTrace; },
                               [this](const std::string &line) { logLines.push_back(line); }};
    AXElement field = ax.addElement();

    // A focused text field of `application` holding "hello", caret at the end.
    void focusField(const std::string &application, const std::string &role = "AXTextField")
    {
        // The application is registered both under its process and as the one in front, because
        // without accessibility access the diagnostics take it from the latter.
        apps.byPid[42] = application;
        apps.frontmostId = application;
        apps.frontmostPid = 42;
        auto &node = ax.node(field);
        node.pid = 42;
        node.attributes["AXFocusedUIElement"] = AXValue(ax.handle(field));
        node.attributes["AXRole"] = AXValue(role);
        node.attributes["AXValue"] = AXValue(std::string("hello"));
        // Position 5 is the end of "hello", with nothing selected.
        node.attributes["AXSelectedTextRange"] = AXValue(AXTextRange{5, 0});
        node.attributes["AXEditable"] = AXValue(true);
        ax.setFocus(field);
    }

    std::string fieldValue()
    {
        auto read = ax.attribute(field, "AXValue");
        // An unreadable value and one that is not a string both come back as an empty string.
        return read && std::holds_alternative<std::string>(*read) ? std::get<std::string>(*read) : std::string();
    }
    void appendToField(const std::string &text)
    {
        // Text is added at the end whatever the selection says, and the caret position is left as
        // it was.
        ax.node(field).attributes["AXValue"] = AXValue(fieldValue() + text);
    }
    // Typed chunks and pastes arrive in the field.
    void fieldTakesTypingAndPaste()
    {
        keys.onType = [this](std::u16string_view units) {
            appendToField(QString::fromUtf16(units.data(), static_cast<qsizetype>(units.size())).toStdString());
        };
        // The clipboard is read at the moment of the paste, while it still holds the inserted text
        // and not the user's own.
        keys.onPaste = [this](PasteShortcut) { appendToField(pasteboard.plainText()); };
    }

    template <class T>
    T drive(QCoro::Task<T> task)
    {
        // Allows 2000 steps of 5 ms, or 10 s. Two full verification runs take 1100 ms, or 220
        // steps.
        for (int i = 0; i < 2000 && !task.isReady(); ++i)
            clock.advance(std::chrono::milliseconds(5));
        EXPECT_TRUE(task.isReady());
        return async::runToCompletion(std::move(task));
    }
    void advance(int ms) { clock.advance(std::chrono::milliseconds(ms)); }
};

} // namespace quillo::platform::testing
