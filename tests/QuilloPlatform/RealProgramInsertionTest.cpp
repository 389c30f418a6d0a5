// The insertion pipeline, put together as the application does, against real
// programs' fields: a GTK 3 text view (multi-line, over AT-SPI), a Qt text
// field whose accessibility follows the desktop's switch, and xterm. Typing
// goes through XTest with the keymaps setxkbmap sets. Every check reads the
// program's own text back. Runs inside with-accessibility-bus.sh under an X
// server; skips elsewhere.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <cstdlib>
#include <optional>

#include "quillo/async/Clock.h"
#include "quillo/async/MainThread.h"
#include "quillo/platform/AXInserter.h"
#include "quillo/platform/AXTextTargetInspector.h"
#include "quillo/platform/AccessibilityBusSwitch.h"
#include "quillo/platform/AtspiAccessibility.h"
#include "quillo/platform/FocusGate.h"
#include "quillo/platform/InsertionPipeline.h"
#include "quillo/platform/KeyboardInserter.h"
#include "quillo/platform/PasteboardInserter.h"
#include "quillo/platform/Permissions.h"
#include "quillo/platform/QtPasteboard.h"
#include "quillo/platform/X11RunningApplications.h"
#include "quillo/platform/XTestKeySynthesizer.h"
#include "TextFieldProbeSupport.h"

using namespace quillo;
using namespace quillo::platform;
using textfieldprobe::waitUntil;

namespace {

const std::string kPangram = "The quick brown fox jumps over the lazy dog.";
// Many of these need Shift or AltGr, and which ones differs from layout to layout.
const std::string kDigitsAndPunctuation = "0123456789 !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
// The literal is split after some escapes because a hex escape takes in every hex digit that
// follows: without the break, the "a" after \x87 would become part of it.
const std::string kAccented = "\xC3\x87" "a d\xC3\xA9j\xC3\xA0 vu, na\xC3\xAF" "ve fa\xC3\xA7" "ade";
// The tested layouts have no keys for this text, so it shows whether typing copes with characters
// missing from the keymap.
const std::string kChinese = "\xE4\xBB\x8A\xE5\xA4\xA9\xE5\xA4\xA9\xE6\xB0\x94\xE5\xBE\x88\xE5\xA5\xBD\xEF\xBC\x8C"
                             "\xE6\x88\x91\xE4\xBB\xAC\xE5\x8E\xBB\xE5\x85\xAC\xE5\x9B\xAD\xE3\x80\x82";

// The pipeline with the parts the application gives it.
struct RealInsertion {
    // The members are built in the order they stand and hold on to the ones above them: the gate
    // needs the inspector, the paster needs the restore coordinator, the pipeline needs nearly
    // all. Moving one above a part it uses would hand it an object that is not built yet.
    X11RunningApplications applications;
    QtPasteboard pasteboard;
    // The real clock, so the delays inside the pipeline take real time here.
    async::Clock &clock = async::SystemClock::shared();
    AtspiAccessibility accessibility{applications};
    AXInspector inspector{accessibility};
    FocusGate focusGate{inspector, applications, clock};
    AXTextTargetInspector textTargets{inspector};
    AXInserter axInserter{inspector};
    XTestKeySynthesizer keys;
    KeyboardInserter keyboard{keys, clock};
    PasteboardRestoreCoordinator restore{clock};
    PasteboardInserter paster{pasteboard, keys, restore, clock};
    // Permission is asked for when the pipeline calls the function, without a prompt. The last
    // function ignores the text it is given.
    InsertionPipeline pipeline{{focusGate, textTargets, axInserter, keyboard, paster, applications, clock,
                                [] { return Permissions::hasAccessibilityPermission(false); }},
                               [] { return false; },
                               [](const std::string &) {}};

    Result<InsertOutcome, InsertionError> insert(const std::string &text)
    {
        // Blocks until the whole insertion has ended, so a test can look at the outcome at once.
        return async::runToCompletion(pipeline.insert(text));
    }
};

// Sends one command to the probe and waits for its "ok" line. Returns false when the program ends
// or the time runs out before that.
bool sendCommand(QProcess &probe, const QByteArray &line)
{
    // Drops output left from earlier, so an old "ok" cannot be taken for the answer to this
    // command.
    probe.readAll();
    probe.write(line + "\n");
    QByteArray answer;
    return waitUntil([&] {
        // QProcess takes in output only in an event loop or in a wait call like this one. The
        // pieces are joined because "ok\n" may arrive in two parts.
        probe.waitForReadyRead(100);
        answer += probe.readAll();
        // The wait also stops when the program is gone, which is why the answer is checked once
        // more after it.
        return answer.contains("ok\n") || probe.state() != QProcess::Running;
    }) && answer.contains("ok\n");
}

QString gtkProbe() { return QStringLiteral(QUILLO_GTK_TEXT_VIEW_PROBE); }

// Gives each test a fresh insertion pipeline and a program to type into. The members are built
// before SetUp, so they must also be constructible where the test is then skipped for want of a
// bus or display.
class RealProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("QUILLO_PRIVATE_ACCESSIBILITY_BUS"))
            GTEST_SKIP() << "no private accessibility bus (run through with-accessibility-bus.sh with at-spi2-core)";
        // A display alone is not enough: the test program's own Qt must run on xcb too, not on
        // another platform plugin.
        if (!std::getenv("DISPLAY") || QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "no X display (run under xvfb-run)";
        ASSERT_TRUE(AtspiAccessibility::connect());
        ASSERT_TRUE(m_real.keys.hasEventSource());
    }

    // Runs after a skip or a failed assertion as well, when the program may never have been
    // started.
    void TearDown() override { textfieldprobe::stopProbe(m_program); }

    // Starts the GTK text view with `text` and the caret at `caret` and makes
    // it the active window; returns whether its view became the focus.
    bool startGtk(const std::string &text, int caret)
    {
        const std::uint32_t window = textfieldprobe::startWindowProgram(
            m_program, gtkProbe(), {QString::fromStdString(text), QString::number(caret)},
            QProcessEnvironment::systemEnvironment());
        // Zero means that no window appeared.
        if (window == 0)
            return false;
        // The pipeline learns from the active window which program is in front, so this has to
        // come before the wait for the focus.
        textfieldprobe::publishActiveWindow(window);
        // The focus arrives some time after the window does, so it is polled for. The role tells
        // the multi-line view from other focused elements, such as the single-line Qt field's
        // AXTextField.
        return waitUntil([&] {
            auto context = m_real.focusGate.captureFocusedContext();
            return context && context->role == "AXTextArea";
        });
    }

    // The replacement text equals no expected text, so a program that does not answer fails the
    // comparison and shows up in its message.
    std::string programText() { return textfieldprobe::probeText(m_program).value_or("(no answer)"); }

    RealInsertion m_real;
    QProcess m_program;
};

TEST_F(RealProgramTest, GtkTextViewTakesTextAtTheCaretThenInPlaceOfTheSelection)
{
    // An emoji before the caret: characters and UTF-16 units part there.
    const std::string emoji = "\xF0\x9F\x98\x80";
    // Caret 8 in characters: the emoji is 1 and " first " is 7, so it stands right before "line".
    // Counted in UTF-16 units the emoji is 2 and the same place would be 9; mixing the two up
    // would insert one character too early.
    ASSERT_TRUE(startGtk(emoji + " first line\nsecond line\nthird", 8))
        << "the GTK text view never showed up as the focus";
    auto outcome = m_real.insert("inserted ");
    ASSERT_TRUE(outcome) << outcome.error().localizedDescription();
    // The text was written through accessibility, neither typed nor pasted.
    EXPECT_EQ(*outcome, InsertOutcome::axWrite);
    EXPECT_TRUE(waitUntil([&] { return programText() == emoji + " first inserted line\nsecond line\nthird"; }))
        << programText();

    // "second" selected: replaced, and nothing else touched.
    ASSERT_TRUE(sendCommand(m_program, "select 22 28"));
    outcome = m_real.insert("2nd");
    ASSERT_TRUE(outcome) << outcome.error().localizedDescription();
    EXPECT_EQ(*outcome, InsertOutcome::axWrite);
    EXPECT_TRUE(waitUntil([&] { return programText() == emoji + " first inserted line\n2nd line\nthird"; }))
        << programText();
}

TEST_F(RealProgramTest, QtFieldExposesItsTextOnceAccessibilityIsSwitchedOn)
{
    AccessibilityBusSwitch accessibilitySwitch;
    std::vector<std::string> lines;
    const auto outcome = accessibilitySwitch.switchOn([&](const std::string &line) { lines.push_back(line); });
    // Being switched on already is as good as being switched on now; only the other two outcomes
    // end the test.
    ASSERT_NE(outcome, AccessibilityBusSwitch::Outcome::noBus);
    ASSERT_NE(outcome, AccessibilityBusSwitch::Outcome::failed);
    EXPECT_EQ(accessibilitySwitch.isEnabled(), true);

    // No accessibility forced on the program: it follows the switch.
    const std::uint32_t window = textfieldprobe::startProbe(m_program, false);
    ASSERT_NE(window, 0u);
    textfieldprobe::publishActiveWindow(window);
    ASSERT_TRUE(waitUntil([&] {
        auto context = m_real.focusGate.captureFocusedContext();
        return context && context->role == "AXTextField";
    })) << "the Qt field exposed no text";
    // The field holds an emoji before its selection ("world"): the edit
    // offsets must still land on the selection.
    auto inserted = m_real.insert("there");
    ASSERT_TRUE(inserted) << inserted.error().localizedDescription();
    EXPECT_EQ(*inserted, InsertOutcome::axWrite);
    EXPECT_TRUE(waitUntil([&] { return programText() == "\xF0\x9F\x98\x80 hello there"; })) << programText();

    // Only a switch that this test turned on is turned off again. One that was on before belongs
    // to someone else and stays as it is.
    if (outcome == AccessibilityBusSwitch::Outcome::switchedOn) {
        EXPECT_EQ(lines.size(), 1u);
        accessibilitySwitch.restore({});
        EXPECT_EQ(accessibilitySwitch.isEnabled(), false);
    }
}

// The toplevel window of an X window (the child of the root it lies under).
std::uint32_t toplevelOf(std::uint32_t window)
{
    // Uses a connection of its own, closed before the function returns.
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    std::uint32_t current = window;
    // Climbs one parent per round, at most 16. With root > frame > inner, a start at inner moves
    // to frame, whose parent is the root, so frame is returned.
    for (int depth = 0; depth < 16; ++depth) {
        xcb_query_tree_reply_t *tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, current), nullptr);
        // Without a reply the climb ends, and the last window reached is the result.
        if (!tree)
            break;
        // Both values are read before the reply is freed; xcb leaves freeing it to the caller.
        const bool parentIsRoot = tree->parent == tree->root;
        const std::uint32_t parent = tree->parent;
        std::free(tree);
        if (parentIsRoot)
            break;
        current = parent;
    }
    xcb_disconnect(connection);
    return current;
}

TEST_F(RealProgramTest, XtermGetsAMultiLineTextOnOneCommandLineAndRunsNothing)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xterm")).isEmpty())
        GTEST_SKIP() << "xterm is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString windowFile = dir.filePath(QStringLiteral("window"));
    const QString lineFile = dir.filePath(QStringLiteral("line"));
    const QString ran = dir.filePath(QStringLiteral("ran"));
    // The shell in the terminal reads one command line and writes it out. A
    // typed Return would end that line after "echo first" and run the rest.
    const QString script = QStringLiteral("printf %s \"$WINDOWID\" > '%1'; IFS= read -r line; "
                                          "printf %s \"$line\" > '%2.part'; mv '%2.part' '%2'")
                               .arg(windowFile, lineFile);
    // Error messages from xterm go straight to the test's own output.
    m_program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_program.start(QStringLiteral("xterm"), {QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"), script});
    ASSERT_TRUE(m_program.waitForStarted(textfieldprobe::kPatienceMs));
    QByteArray window;
    // The shell creates the file before it writes the number, so the wait is for content and not
    // just for the file.
    ASSERT_TRUE(waitUntil([&] {
        QFile file(windowFile);
        if (file.open(QIODevice::ReadOnly))
            window = file.readAll().trimmed();
        return !window.isEmpty();
    })) << "xterm never started its shell";
    // WINDOWID names a window inside the terminal's toplevel, while the active window has to be
    // the toplevel itself.
    textfieldprobe::publishActiveWindow(toplevelOf(static_cast<std::uint32_t>(window.toULongLong())));
    // The pipeline treats the target as a terminal because of the program in front, so the text
    // must not be sent before xterm is seen there.
    ASSERT_TRUE(waitUntil([&] { return m_real.applications.frontmostApplicationIdentifier() == "XTerm"; }));

    // Holds both kinds of line break. If either one reached the shell as Return, the line would
    // end early, and touch could leave its file behind.
    const std::string text = "echo first\ntouch '" + ran.toStdString() + "'\r\nlast";
    auto outcome = m_real.insert(text);
    ASSERT_TRUE(outcome) << outcome.error().localizedDescription();
    EXPECT_EQ(*outcome, InsertOutcome::keyboardTyping);
    ASSERT_TRUE(m_real.pipeline.lastDiagnostics());
    EXPECT_EQ(m_real.pipeline.lastDiagnostics()->insertionContext, "terminal");

    // The user ends the line.
    ASSERT_TRUE(m_real.keys.typeText(u"\n"));
    QByteArray line;
    ASSERT_TRUE(waitUntil([&] {
        QFile file(lineFile);
        if (file.open(QIODevice::ReadOnly))
            line = file.readAll();
        return QFile::exists(lineFile);
    })) << "the command line never ended";
    // Each break became a single space, the \r\n pair included.
    EXPECT_EQ(line.toStdString(), "echo first touch '" + ran.toStdString() + "' last");
    EXPECT_FALSE(QFile::exists(ran));
    // Ends the terminal while its temporary directory still exists.
    m_program.kill();
    m_program.waitForFinished(textfieldprobe::kPatienceMs);
}

TEST_F(RealProgramTest, AControlKeyTheUserStillHoldsDoesNotReachTheTypedKeys)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "xdotool is not installed";
    ASSERT_TRUE(startGtk("kept", 4)) << "the GTK text view never showed up as the focus";
    // Held Control would turn "a" into select-all and the text into shortcuts.
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("ctrl")}), 0);
    // Goes to the keyboard inserter directly: the pipeline would write to this view through
    // accessibility and press no keys.
    EXPECT_TRUE(async::runToCompletion(m_real.keyboard.tryInsert(" and added")));
    EXPECT_TRUE(waitUntil([&] { return programText() == "kept and added"; })) << programText();
    // The key is held in the X server, which all tests share, so it would stay down for the next
    // ones. The checks above do not end the test when they fail, so this line is still reached.
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("ctrl")});
}

// A keymap to type with. An empty variant means the layout's default, and the -variant option is
// then left out.
struct KeymapCase {
    const char *name;
    const char *layout;
    const char *variant;
};

class KeymapTypingTest : public RealProgramTest, public ::testing::WithParamInterface<KeymapCase> {
protected:
    // The keymap belongs to the whole server, so it goes back to "us" after each case, a failed
    // one included.
    void TearDown() override
    {
        QProcess::execute(QStringLiteral("setxkbmap"), {QStringLiteral("-layout"), QStringLiteral("us")});
        RealProgramTest::TearDown();
    }
};

TEST_P(KeymapTypingTest, TypesExactly)
{
    if (QStandardPaths::findExecutable(QStringLiteral("setxkbmap")).isEmpty())
        GTEST_SKIP() << "setxkbmap is not installed";
    QStringList arguments{QStringLiteral("-layout"), QString::fromUtf8(GetParam().layout)};
    if (*GetParam().variant)
        arguments << QStringLiteral("-variant") << QString::fromUtf8(GetParam().variant);
    // The keymap is set before the view starts and before any key is typed.
    ASSERT_EQ(QProcess::execute(QStringLiteral("setxkbmap"), arguments), 0);
    ASSERT_TRUE(startGtk("", 0)) << "the GTK text view never showed up as the focus";
    // The server keeps the keymap while this test's connections hold it.
    QProcess query;
    query.start(QStringLiteral("setxkbmap"), {QStringLiteral("-query")});
    ASSERT_TRUE(query.waitForFinished(textfieldprobe::kPatienceMs));
    const QString active = QString::fromUtf8(query.readAllStandardOutput());
    // Makes sure the keymap really took effect; otherwise the test could pass on the old one. The
    // \b keeps "de" from matching a longer name that begins with it.
    ASSERT_TRUE(active.contains(QRegularExpression(QStringLiteral("layout:\\s+%1\\b").arg(GetParam().layout))))
        << active.toStdString();
    if (*GetParam().variant) {
        ASSERT_TRUE(active.contains(QRegularExpression(QStringLiteral("variant:\\s+%1\\b").arg(GetParam().variant))))
            << active.toStdString();
    }

    // The line breaks are typed as well: in a text view they make new lines, unlike in the
    // terminal.
    const std::string text = kPangram + "\n" + kDigitsAndPunctuation + "\n" + kAccented + "\n" + kChinese;
    EXPECT_TRUE(async::runToCompletion(m_real.keyboard.tryInsert(text)));
    // Compares the whole text, so one wrong, missing or doubled character is enough to fail.
    EXPECT_TRUE(waitUntil([&] { return programText() == text; })) << programText();
}

// The layouts put letters, digits and signs on different keys; on French AZERTY the digits need
// Shift. Keys sent by their place on a US keyboard would come out wrong there.
INSTANTIATE_TEST_SUITE_P(Layouts, KeymapTypingTest,
                         ::testing::Values(KeymapCase{"us", "us", ""}, KeymapCase{"fr_azerty", "fr", ""},
                                           KeymapCase{"de_neo", "de", "neo"}),
                         [](const auto &row) { return std::string(row.param.name); });

} // namespace
