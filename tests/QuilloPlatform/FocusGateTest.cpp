/*
 * Checks how the focused element is found and described, using a fake accessibility tree. The
 * inspector follows focus links downwards from the system focus; FocusGate turns the element it
 * reaches into a context, an insertion profile or a snapshot, and collects failed reads as strings
 * along the way. Tests link elements and set their attributes first, then ask the gate or the
 * inspector. The later tests need no gate: they cover error names, the decision whether an element
 * takes text, and the result of writes.
 */
#include <gtest/gtest.h>

#include "quillo/async/ManualClock.h"
#include "quillo/platform/AXTextTargetInspector.h"
#include "quillo/platform/FocusGate.h"
#include "quillo/platform/fakes/FakeAccessibility.h"
#include "quillo/platform/fakes/FakeRunningApplications.h"

using namespace quillo;
using namespace quillo::platform;
using quillo::platform::fakes::FakeAccessibility;
using quillo::platform::fakes::FakeRunningApplications;

namespace {

// The gate is built from inspector, apps and clock, and inspector from ax, so these members have
// to be declared in this order.
class FocusGateFixture : public ::testing::Test {
protected:
    FakeAccessibility ax;
    FakeRunningApplications apps;
    async::ManualClock clock;
    AXInspector inspector{ax};
    FocusGate gate{inspector, apps, clock};

    // A text field of process 42 ("org.example.Notes") holding "hello" with
    // the caret at its end.
    AXElement textField()
    {
        auto field = ax.addElement();
        auto &node = ax.node(field);
        node.pid = 42;
        node.attributes["AXRole"] = AXValue(std::string("AXTextField"));
        node.attributes["AXValue"] = AXValue(std::string("hello"));
        // Present but empty, so a snapshot reports "" for it and not an absent value.
        node.attributes["AXSelectedText"] = AXValue(std::string());
        node.attributes["AXSelectedTextRange"] = AXValue(AXTextRange{5, 0});
        // The application is found through the process id. frontmostId stays untouched, so a test
        // that sees this bundle id knows it did not come from the front application.
        apps.byPid[42] = "org.example.Notes";
        return field;
    }
};

TEST_F(FocusGateFixture, DescentStopsAfterFourSteps)
{
    std::vector<AXElement> chain;
    for (int i = 0; i < 7; ++i)
        chain.push_back(ax.addElement());
    // Links 0 to 1, 1 to 2 and so on up to 6. The descent from 0 ends at 4 after four steps; 5 and
    // 6 exist so that the limit, not the end of the chain, is what stops it.
    for (int i = 0; i + 1 < 7; ++i)
        ax.setFocusedChild(chain[i], chain[i + 1]);
    auto deepest = inspector.deepFocusedElement(chain[0]);
    EXPECT_EQ(FakeAccessibility::idOf(deepest), FakeAccessibility::idOf(chain[4]));
}

TEST_F(FocusGateFixture, DescentStopsAtAnElementNamingItself)
{
    auto window = ax.addElement();
    auto field = ax.addElement();
    ax.setFocusedChild(window, field);
    // Comparing handles would not notice the loop; the elements behind them have to be compared.
    ax.setFocusedChild(field, ax.handle(field)); // another handle, the same element
    // Taken after the links are set, so that only reads made by the descent are counted.
    const int before = ax.reads();
    auto deepest = inspector.deepFocusedElement(window);
    EXPECT_EQ(FakeAccessibility::idOf(deepest), FakeAccessibility::idOf(field));
    EXPECT_EQ(ax.reads() - before, 2); // window, then field; no third read
}

TEST_F(FocusGateFixture, CapturedContextCarriesDeepElementProcessIdentifierAndRole)
{
    auto app = ax.addElement();
    auto field = textField();
    ax.setFocusedChild(app, field);
    // The system focus names only the outer element; the context must describe the field below it.
    ax.setFocus(app);
    auto context = gate.captureFocusedContext();
    ASSERT_TRUE(context);
    EXPECT_EQ(FakeAccessibility::idOf(context->element), FakeAccessibility::idOf(field));
    EXPECT_EQ(context->pid, 42);
    EXPECT_EQ(context->bundleId, "org.example.Notes");
    EXPECT_EQ(context->role, "AXTextField");
}

TEST_F(FocusGateFixture, NoFocusedElementGivesNoContextAndClassifiesByTheFrontApplication)
{
    ax.setFocus(fail(AXError::noValue));
    EXPECT_FALSE(gate.captureFocusedContext());
    // With no context at all the profile rests on the front application alone, and without that
    // either it falls back to normal.
    apps.frontmostId = "com.apple.Safari";
    EXPECT_EQ(gate.classifyInsertionContext(std::nullopt), InsertionAppProfile::web);
    apps.frontmostId.reset();
    EXPECT_EQ(gate.classifyInsertionContext(std::nullopt), InsertionAppProfile::normal);
}

TEST_F(FocusGateFixture, ContextWithoutApplicationUsesTheFrontApplicationAndItsOwnRole)
{
    auto element = ax.addElement();
    FocusGate::FocusedContext context{element, std::nullopt, std::nullopt, "AXWebArea"};
    apps.frontmostId = "com.apple.Terminal";
    // The role AXWebArea would give web, so this result shows that a recognised application
    // outranks the role.
    EXPECT_EQ(gate.classifyInsertionContext(context), InsertionAppProfile::terminal);
    // Once the context names its own application, the Terminal still in front no longer counts.
    // This bundle id settles nothing by itself, so the role decides.
    context.bundleId = "org.example.Notes";
    EXPECT_EQ(gate.classifyInsertionContext(context), InsertionAppProfile::web);
}

TEST_F(FocusGateFixture, SnapshotReadsEveryFieldOfTheFocus)
{
    auto field = textField();
    ax.setFocus(field);
    // Without a context the gate looks up the focus itself, which is why errors of the descent can
    // appear in the list.
    auto metrics = gate.captureVerificationSnapshotMetrics(std::nullopt);
    ASSERT_TRUE(metrics.snapshot);
    EXPECT_EQ(metrics.snapshot->pid, 42);
    EXPECT_EQ(metrics.snapshot->bundleId, "org.example.Notes");
    EXPECT_EQ(metrics.snapshot->value, "hello");
    EXPECT_EQ(metrics.snapshot->selectedText, "");
    EXPECT_EQ(metrics.snapshot->selectedRange, (AXTextRange{5, 0}));
    // The field cannot tell a focus of its own: the descent records it.
    EXPECT_EQ(metrics.readErrors, std::vector<std::string>{"AXFocusedUIElement(depth:0)=-25205:attribute-unsupported"});
}

TEST_F(FocusGateFixture, SnapshotReadErrorsKeepTheirForm)
{
    auto field = ax.addElement();
    auto &node = ax.node(field);
    node.pid = fail(AXError::invalidUIElement);
    // Naming itself ends the descent without an error, so the list below holds only the reads of
    // the snapshot's own fields.
    node.attributes["AXFocusedUIElement"] = AXValue(ax.handle(field));
    node.attributes["AXRole"] = fail(AXError::noValue);
    node.attributes["AXValue"] = AXValue(std::int64_t{3}); // not text: absent, no error
    // The selected range is never set on this node, and that gives a fourth error,
    // attribute-unsupported, beside the failures set here.
    node.attributes["AXSelectedText"] = fail(AXError::cannotComplete);
    ax.setFocus(field);
    auto metrics = gate.captureVerificationSnapshotMetrics(std::nullopt);
    ASSERT_TRUE(metrics.snapshot); // present even when every read failed
    EXPECT_FALSE(metrics.snapshot->pid);
    EXPECT_FALSE(metrics.snapshot->value);
    EXPECT_FALSE(metrics.snapshot->selectedRange);
    // The comparison is ordered, so it also fixes the sequence of reads: process, role, selected
    // text, range. Each entry has the form name=code:description.
    EXPECT_EQ(metrics.readErrors, (std::vector<std::string>{
                                      "AXPID=-25202:invalid-ui-element",
                                      "AXRole=-25212:no-value",
                                      "AXSelectedText=-25204:cannot-complete",
                                      "AXSelectedTextRange=-25205:attribute-unsupported",
                                  }));
}

TEST_F(FocusGateFixture, RangeReadWithoutValueIsRecordedAsSuccess)
{
    auto field = textField();
    // The read itself succeeds but yields nothing. Unlike an AXValue of the wrong kind, which
    // leaves no trace, this is recorded, with code 0.
    ax.node(field).attributes["AXSelectedTextRange"] = AXValue(std::monostate{});
    FocusGate::FocusedContext context{field, 42, "org.example.Notes", "AXTextField"};
    // Passing a context skips the descent: this field has no focus link either, yet no depth:0
    // entry appears.
    auto metrics = gate.captureVerificationSnapshotMetrics(context);
    EXPECT_EQ(metrics.readErrors, std::vector<std::string>{"AXSelectedTextRange=0:success"});
}

TEST_F(FocusGateFixture, FailedSystemFocusGivesNoSnapshot)
{
    ax.setFocus(fail(AXError::apiDisabled));
    auto metrics = gate.captureVerificationSnapshotMetrics(std::nullopt);
    EXPECT_FALSE(metrics.snapshot);
    // "(system)" marks the very first lookup, as opposed to "(depth:n)" for the steps below it.
    // With no element to start from there is nothing to read, so the snapshot is absent.
    EXPECT_EQ(metrics.readErrors, std::vector<std::string>{"AXFocusedUIElement(system)=-25211:api-disabled"});
}

TEST_F(FocusGateFixture, DescentErrorNamesItsDepth)
{
    auto app = ax.addElement();
    auto window = ax.addElement();
    ax.setFocusedChild(app, window);
    ax.node(window).attributes["AXFocusedUIElement"] = fail(AXError::cannotComplete);
    ax.setFocus(app);
    auto [element, errors] = gate.copyFocusedElementDeepWithErrors();
    ASSERT_TRUE(element);
    EXPECT_EQ(FakeAccessibility::idOf(*element), FakeAccessibility::idOf(window));
    // Depth counts from the system focus: reading app is depth 0 and succeeds, reading window is
    // depth 1 and fails. The last element reached is still returned along with the error.
    EXPECT_EQ(errors, std::vector<std::string>{"AXFocusedUIElement(depth:1)=-25204:cannot-complete"});
}

TEST(AXErrorTest, NamesAndUnknownCodes)
{
    EXPECT_EQ(describeAXError(0), "success");
    EXPECT_EQ(describeAXError(-25200), "failure");
    EXPECT_EQ(describeAXError(-25214), "not-enough-precision");
    // One step past -25214, the last code named here; unlisted codes, positive ones included,
    // share one name.
    EXPECT_EQ(describeAXError(-25215), "unknown");
    EXPECT_EQ(describeAXError(1), "unknown");
}

struct EditableCase {
    // Becomes part of the test's name, so GoogleTest needs it unique and made of letters, digits
    // and underscores only.
    const char *name;
    std::function<void(FakeAccessibility::Node &)> setUp;
    bool editable;
};

class EditableTargetTest : public ::testing::TestWithParam<EditableCase> {};

TEST_P(EditableTargetTest, Decision)
{
    // Built anew for every row, so no attribute set by one row can leak into another.
    FakeAccessibility ax;
    AXInspector inspector(ax);
    AXTextTargetInspector targets(inspector);
    auto element = ax.addElement();
    GetParam().setUp(ax.node(element));
    EXPECT_EQ(targets.isEditableTextTarget(element), GetParam().editable);
}

// Each row changes a single attribute or settable flag on an otherwise bare node, so a true result
// means that one sign is enough. The kind of value matters: a default AXTextRange counts, while
// the text "0,0" under the same attribute does not.
INSTANTIATE_TEST_SUITE_P(
    TextTargets, EditableTargetTest,
    ::testing::Values(
        EditableCase{"nothing_editable", [](auto &n) { n.attributes["AXRole"] = AXValue(std::string("AXButton")); },
                     false},
        EditableCase{"editable_flag", [](auto &n) { n.attributes["AXEditable"] = AXValue(true); }, true},
        EditableCase{"editable_flag_as_number", [](auto &n) { n.attributes["AXEditable"] = AXValue(std::int64_t{1}); },
                     true},
        EditableCase{"editable_false_falls_through",
                     [](auto &n) { n.attributes["AXEditable"] = AXValue(false); }, false},
        EditableCase{"selected_range", [](auto &n) { n.attributes["AXSelectedTextRange"] = AXValue(AXTextRange{}); },
                     true},
        EditableCase{"range_attribute_of_other_kind",
                     [](auto &n) { n.attributes["AXSelectedTextRange"] = AXValue(std::string("0,0")); }, false},
        EditableCase{"search_field_role",
                     [](auto &n) { n.attributes["AXRole"] = AXValue(std::string("AXSearchField")); }, true},
        EditableCase{"combo_box_role", [](auto &n) { n.attributes["AXRole"] = AXValue(std::string("AXComboBox")); },
                     true},
        EditableCase{"settable_selected_text", [](auto &n) { n.settable["AXSelectedText"] = true; }, true},
        EditableCase{"settable_value", [](auto &n) { n.settable["AXValue"] = true; }, true},
        EditableCase{"value_not_settable", [](auto &n) { n.settable["AXValue"] = false; }, false}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(AXInspectorTest, WritesReportTheirOutcome)
{
    FakeAccessibility ax;
    AXInspector inspector(ax);
    auto field = ax.addElement();
    EXPECT_TRUE(inspector.setValue(field, "abc"));
    EXPECT_EQ(inspector.copyValueString(field), "abc");
    EXPECT_TRUE(inspector.setSelectedTextRange(field, {1, 2}));
    EXPECT_EQ(inspector.copySelectedTextRange(field), (AXTextRange{1, 2}));
    // Refused because of the negative location: the fake is told to fail writes only on the next
    // line.
    EXPECT_FALSE(inspector.setSelectedTextRange(field, {-1, 0}));
    ax.node(field).writeResult = AXError::attributeUnsupported;
    EXPECT_FALSE(inspector.setSelectedText(field, "x"));
    // Four setter calls leave three recorded writes, so one of the two that returned false never
    // entered the log.
    EXPECT_EQ(ax.writes().size(), 3u);
}

} // namespace
