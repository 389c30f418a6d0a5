/*
 * Answers accessibility queries about other programs' elements by asking AT-SPI through libatspi.
 * The element queries move themselves to the accessibility thread and run again there, because
 * libatspi is used on that thread only. Elements travel as AtspiNode objects, each holding a
 * reference to its accessible, and accessibleOf unwraps them after checking that the bus is still
 * there. AT-SPI counts text in characters while callers count in UTF-16 units, so readText builds
 * an offset table with every text it reads, and toUtf16 and toCharacters convert through it.
 * Failures come back as AXError values, mostly derived from the GError by fromGError.
 */
#include "quillo/platform/AtspiAccessibility.h"

#include <atspi/atspi.h>

#include "AtspiThread.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>

namespace quillo::platform {
namespace {

// Bounds of the search for a focused descendant, so that a huge tree (a long
// list, a browser page) holds the accessibility thread only so long.
constexpr int kMaxVisitedNodes = 4000;
// Children past this index are not looked at, so a focused element among them is not found.
constexpr int kMaxChildrenPerNode = 512;

struct GObjectUnref {
    void operator()(gpointer object) const
    {
        if (object)
            g_object_unref(object);
    }
};
// Takes over a reference the caller already owns and drops it at the end of the scope; it adds
// none. A borrowed pointer needs g_object_ref before it goes in.
template <class T>
using GRef = std::unique_ptr<T, GObjectUnref>;

// Owns the GError a call may set. GLib expects the error pointer to be null when a call starts, so
// a holder must not be passed on to another call once it has been filled.
struct ErrorHolder {
    GError *error = nullptr;
    ~ErrorHolder()
    {
        if (error)
            g_error_free(error);
    }
    GError **out() { return &error; }
};

bool contains(const char *text, const char *part) { return text && std::string_view(text).find(part) != std::string_view::npos; }

// Sorts an error by the wording of its message; the first group that matches wins, and a message
// that matches none becomes a general failure. No error at all is success, so a setter can return
// the result of this function directly.
AXError fromGError(const GError *error)
{
    if (!error)
        return AXError::success;
    // A call the closing bus ended.
    if (!atspithread::connected())
        return AXError::apiDisabled;
    const char *message = error->message;
    if (contains(message, "UnknownMethod") || contains(message, "UnknownInterface")
        || contains(message, "UnknownProperty") || contains(message, "not implemented"))
        return AXError::attributeUnsupported;
    if (contains(message, "UnknownObject") || contains(message, "ServiceUnknown") || contains(message, "gone")
        || contains(message, "no longer"))
        return AXError::invalidUIElement;
    if (contains(message, "NoReply") || contains(message, "Timeout") || contains(message, "timed out"))
        return AXError::cannotComplete;
    return AXError::failure;
}

class AtspiNode final : public AXNode {
public:
    explicit AtspiNode(AtspiAccessible *accessible) : m_accessible(accessible)
    {
        // The node takes a reference of its own, so the caller's GRef may go as soon as the node
        // is made.
        g_object_ref(accessible);
        // Kept as text: the application object may be disposed of while the
        // element is still compared on another thread.
        auto *object = ATSPI_OBJECT(accessible);
        if (object->path)
            m_path = object->path;
        if (object->app && object->app->bus_name)
            m_busName = object->app->bus_name;
    }
    ~AtspiNode() override
    {
        // Releasing the last reference touches libatspi's tables: on its
        // thread, and only while it has them. An element of a bus that has
        // gone stays referenced.
        auto release = [accessible = m_accessible] {
            if (atspithread::connected())
                g_object_unref(accessible);
        };
        // release holds the accessible's pointer and not this, because a posted release may run
        // after the node has been destroyed.
        if (atspithread::isCurrent())
            release();
        else
            atspithread::post(release);
    }
    AtspiNode(const AtspiNode &) = delete;
    AtspiNode &operator=(const AtspiNode &) = delete;

    AtspiAccessible *accessible() const { return m_accessible; }

    // Two nodes can wrap different local objects for one remote element, so equal path and bus
    // name count as the same element. A path is unique only within its bus name, so both must
    // match, and an empty one matches nothing. Only members fixed at construction are read, so
    // this needs no bus call.
    bool sameAs(const AXNode &other) const override
    {
        auto *node = dynamic_cast<const AtspiNode *>(&other);
        if (!node)
            return false;
        if (node->m_accessible == m_accessible)
            return true;
        return !m_path.empty() && m_path == node->m_path && !m_busName.empty() && m_busName == node->m_busName;
    }

private:
    AtspiAccessible *m_accessible;
    std::string m_path;
    std::string m_busName;
};

// The accessible of an element, or why it cannot be used: there is no bus
// (api-disabled), or it is no AT-SPI element (illegal argument).
Result<AtspiAccessible *, AXError> accessibleOf(const AXElement &element)
{
    if (!atspithread::connected())
        return fail(AXError::apiDisabled);
    // A null element fails the cast as well and is reported as an illegal argument.
    auto *node = dynamic_cast<const AtspiNode *>(element.get());
    if (!node)
        return fail(AXError::illegalArgument);
    // The pointer is borrowed: it stays valid only while the element is kept alive.
    return node->accessible();
}

AXElement wrap(AtspiAccessible *accessible) { return std::make_shared<AtspiNode>(accessible); }

// An accessible whose state set cannot be had counts as not having the state.
bool hasState(AtspiAccessible *accessible, AtspiStateType state)
{
    GRef<AtspiStateSet> states(atspi_accessible_get_state_set(accessible));
    return states && atspi_state_set_contains(states.get(), state);
}

// The focused element at or below `root`, breadth first, through showing
// elements only.
GRef<AtspiAccessible> findFocused(AtspiAccessible *root)
{
    std::deque<GRef<AtspiAccessible>> queue;
    // The root gets an extra reference, because the queue releases everything it holds while the
    // caller keeps its own.
    queue.emplace_back(GRef<AtspiAccessible>(static_cast<AtspiAccessible *>(g_object_ref(root))));
    int visited = 0;
    // A bus that goes during the search ends it: nothing more is asked.
    while (!queue.empty() && visited < kMaxVisitedNodes && atspithread::connected()) {
        GRef<AtspiAccessible> current = std::move(queue.front());
        queue.pop_front();
        // Counts the nodes taken from the queue, so it is 1 while the root itself is examined. The
        // tests below use that to exempt the root: its children are looked at even when it manages
        // its descendants.
        ++visited;
        GRef<AtspiStateSet> states(atspi_accessible_get_state_set(current.get()));
        if (!states)
            continue;
        if (atspi_state_set_contains(states.get(), ATSPI_STATE_FOCUSED))
            return current;
        // The children of a container that manages its descendants are made on
        // demand and may be countless; its focused child is not searched for.
        if (visited > 1 && atspi_state_set_contains(states.get(), ATSPI_STATE_MANAGES_DESCENDANTS))
            continue;
        ErrorHolder error;
        // The error is not examined: a count that is not positive simply leaves the loop without a
        // pass.
        const int count = atspi_accessible_get_child_count(current.get(), error.out());
        for (int i = 0; i < count && i < kMaxChildrenPerNode; ++i) {
            ErrorHolder childError;
            GRef<AtspiAccessible> child(atspi_accessible_get_child_at_index(current.get(), i, childError.out()));
            if (!child)
                continue;
            // The root's children are queued whatever their state. Deeper ones must be showing,
            // which costs one more state query per child but keeps hidden subtrees out of the
            // search.
            if (visited == 1 || hasState(child.get(), ATSPI_STATE_SHOWING))
                queue.push_back(std::move(child));
        }
    }
    // Null means that nothing was focused, that the node limit was reached or that the bus went
    // away; callers ask atspithread::connected() to tell the last case from the others.
    return nullptr;
}

// The application accessible with process id `pid`.
GRef<AtspiAccessible> applicationWithPid(std::int32_t pid)
{
    GRef<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop)
        return nullptr;
    ErrorHolder error;
    const int count = atspi_accessible_get_child_count(desktop.get(), error.out());
    for (int i = 0; i < count && atspithread::connected(); ++i) {
        ErrorHolder childError;
        GRef<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.get(), i, childError.out()));
        // A program met for the first time has just got a connection of its own.
        atspithread::keepConnectionsHere();
        if (!app)
            continue;
        ErrorHolder pidError;
        // The error is checked too, so that the return value of a failed query cannot pass for a
        // matching process id.
        if (static_cast<std::int32_t>(atspi_accessible_get_process_id(app.get(), pidError.out())) == pid
            && !pidError.error) {
            return app;
        }
    }
    return nullptr;
}

// A text together with its offset table, which has one entry more than the text has characters and
// so is never empty. For the letter a, an emoji beyond U+FFFF and the letter b, the table is 0, 1,
// 3, 4: character 2 starts at unit 3 and the whole text is 4 units long.
struct TextContent {
    std::string utf8;
    std::vector<std::int64_t> utf16Offsets; // by character offset, one past the end included
};

// The text of a text interface with the UTF-16 offset of every character.
std::optional<TextContent> readText(AtspiText *text, AXError &failure)
{
    ErrorHolder error;
    const gint count = atspi_text_get_character_count(text, error.out());
    if (error.error) {
        failure = fromGError(error.error);
        return std::nullopt;
    }
    ErrorHolder textError;
    gchar *raw = atspi_text_get_text(text, 0, count, textError.out());
    if (textError.error || !raw) {
        g_free(raw);
        failure = textError.error ? fromGError(textError.error) : AXError::noValue;
        return std::nullopt;
    }
    TextContent content;
    content.utf8 = raw;
    g_free(raw);
    std::int64_t units = 0;
    // The table is built from the text that arrived, not from the count asked for before, so the
    // two agree even when the text changed between the calls.
    content.utf16Offsets.push_back(0);
    for (const gchar *p = content.utf8.c_str(); *p; p = g_utf8_next_char(p)) {
        // Code points above U+FFFF take a surrogate pair in UTF-16, hence two units.
        units += g_utf8_get_char(p) > 0xFFFF ? 2 : 1;
        content.utf16Offsets.push_back(units);
    }
    return content;
}

// Character offset to UTF-16 units, clamped to the text: a negative offset gives 0 and one past
// the end gives the full length. With the table 0, 1, 3, 4, offset 2 gives 3 and offset 9 gives 4.
std::int64_t toUtf16(const TextContent &content, gint offset)
{
    if (offset <= 0)
        return 0;
    const auto index = static_cast<std::size_t>(offset);
    return index < content.utf16Offsets.size() ? content.utf16Offsets[index] : content.utf16Offsets.back();
}

// UTF-16 units to a character offset: the first character that starts at or after the position. A
// position inside a surrogate pair therefore moves to the character behind it; with the table 0,
// 1, 3, 4, unit 2 gives character 2. Positions past the end give the end.
gint toCharacters(const TextContent &content, std::int64_t units)
{
    for (std::size_t i = 0; i < content.utf16Offsets.size(); ++i)
        if (content.utf16Offsets[i] >= units)
            return static_cast<gint>(i);
    return static_cast<gint>(content.utf16Offsets.size() - 1);
}

// The selection (first selected range) or the caret, in characters.
std::optional<std::pair<gint, gint>> selectionOf(AtspiText *text, AXError &failure)
{
    ErrorHolder error;
    const gint selections = atspi_text_get_n_selections(text, error.out());
    if (error.error) {
        failure = fromGError(error.error);
        return std::nullopt;
    }
    // Only the first selection is used, even where a program reports several.
    if (selections > 0) {
        ErrorHolder rangeError;
        AtspiRange *range = atspi_text_get_selection(text, 0, rangeError.out());
        if (range && !rangeError.error) {
            // Ordered here, so callers can rely on the start not being greater than the end.
            std::pair<gint, gint> result{std::min(range->start_offset, range->end_offset),
                                         std::max(range->start_offset, range->end_offset)};
            g_free(range);
            return result;
        }
        g_free(range);
        failure = fromGError(rangeError.error);
        return std::nullopt;
    }
    ErrorHolder caretError;
    const gint caret = atspi_text_get_caret_offset(text, caretError.out());
    if (caretError.error) {
        failure = fromGError(caretError.error);
        return std::nullopt;
    }
    // A caret is reported as an empty range, so callers treat inserting and replacing alike.
    return std::pair<gint, gint>{caret, caret};
}

// Both conditions count: an element may offer the editable interface and still lack the editable
// state, and is then treated as read-only.
bool isEditable(AtspiAccessible *accessible)
{
    GRef<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(accessible));
    return editable && hasState(accessible, ATSPI_STATE_EDITABLE);
}


// Whether the toolkit counts the offsets of its delete and insert calls in
// UTF-16 units while it reports characters everywhere else (Qt does).
bool editsCountUtf16Units(AtspiAccessible *accessible)
{
    // The toolkit is a property of the application object.
    ErrorHolder appError;
    GRef<AtspiAccessible> application(atspi_accessible_get_application(accessible, appError.out()));
    ErrorHolder error;
    // Asks the element itself when its application object cannot be had.
    gchar *toolkit = atspi_accessible_get_toolkit_name(application ? application.get() : accessible, error.out());
    // Compared by prefix, so longer names that begin with Qt match too. The view points into
    // toolkit, so the comparison has to come before the g_free.
    const bool qt = toolkit && std::string_view(toolkit).starts_with("Qt");
    g_free(toolkit);
    return qt;
}

// Replaces the selection, or inserts at the caret, through the editable text
// interface's delete and insert at offsets, and puts the caret after the
// text. Where the toolkit refuses those edits, the whole text is written
// instead, but only into a single-line field and only while it still holds
// what was read.
AXError insertAtSelection(AtspiAccessible *accessible, AtspiText *text, AtspiEditableText *editable,
                          const std::string &newText)
{
    AXError failure = AXError::success;
    auto content = readText(text, failure);
    if (!content)
        return failure;
    auto selection = selectionOf(text, failure);
    if (!selection)
        return failure;
    // The table has one entry past the last character, so this is the number of characters in the
    // text.
    const auto last = static_cast<gint>(content->utf16Offsets.size() - 1);
    // The selection was read after the text and may no longer fit it. Clamping keeps both offsets
    // inside the text that was read, with the end never before the start; a negative caret becomes
    // 0.
    const gint start = std::clamp(selection->first, 0, last);
    const gint end = std::clamp(selection->second, start, last);
    const auto insertedCharacters = static_cast<gint>(g_utf8_strlen(newText.c_str(), -1));

    const bool units = editsCountUtf16Units(accessible);
    // With an emoji beyond U+FFFF as the second character, a caret behind it is at character 2 but
    // at UTF-16 unit 3, so a toolkit that counts units has to be given 3.
    const auto editStart = static_cast<gint>(units ? toUtf16(*content, start) : start);
    const auto editEnd = static_cast<gint>(units ? toUtf16(*content, end) : end);
    ErrorHolder error;
    // An empty range needs no deletion and counts as done.
    bool edited = editEnd == editStart || atspi_editable_text_delete_text(editable, editStart, editEnd, error.out());
    // Runs only after the deletion succeeded. The insertion goes to the start of the old
    // selection, where the deletion closed the gap, and its length is given in bytes, not
    // characters.
    edited = edited && atspi_editable_text_insert_text(editable, editStart, newText.c_str(),
                                                       static_cast<gint>(newText.size()), error.out());
    if (!edited) {
        if (hasState(accessible, ATSPI_STATE_MULTI_LINE))
            return error.error ? fromGError(error.error) : AXError::failure;
        AXError rereadFailure = AXError::success;
        auto now = readText(text, rereadFailure);
        if (!now || now->utf8 != content->utf8)
            return AXError::cannotComplete; // changed since it was read
        // These pointers are found with the character offsets and not with editStart and editEnd,
        // because GLib steps through the text by character whatever the toolkit counts.
        const gchar *begin = g_utf8_offset_to_pointer(content->utf8.c_str(), start);
        const gchar *stop = g_utf8_offset_to_pointer(content->utf8.c_str(), end);
        // Joins what stands before the selection, the new text and what stands after it: for abcd
        // with characters 1 to 3 selected, inserting X gives aXd.
        std::string replaced(content->utf8.c_str(), begin);
        replaced += newText;
        replaced += stop;
        ErrorHolder writeError;
        if (!atspi_editable_text_set_text_contents(editable, replaced.c_str(), writeError.out()))
            return writeError.error ? fromGError(writeError.error) : AXError::failure;
    }
    // The caret offset is in characters even where the edits were counted in UTF-16 units. With
    // the start at 2 and three characters inserted, the caret goes to 5.
    ErrorHolder caretError;
    // The text is in; a caret that stays where the toolkit put it is no failure.
    atspi_text_set_caret_offset(text, start + insertedCharacters, caretError.out());
    return AXError::success;
}
} // namespace

AtspiAccessibility::AtspiAccessibility(RunningApplications &applications, std::chrono::milliseconds callTimeout,
                                       Log log)
    : m_applications(applications), m_logs(static_cast<bool>(log))
{
    // The log is set before connecting, so that it is already in place while the connection is
    // made. m_logs was taken from the log before this move, since the moved-from function no
    // longer tells whether there was one.
    if (m_logs)
        atspithread::setLog(this, std::move(log));
    // The result is not needed here: systemFocusedElement connects again on each call and reports
    // a bus that is absent.
    connect();
    atspithread::setCallTimeout(static_cast<int>(callTimeout.count()));
}

AtspiAccessibility::~AtspiAccessibility()
{
    if (m_logs)
        atspithread::clearLog(this);
}

bool AtspiAccessibility::connect()
{
    // systemFocusedElement calls this while already on the accessibility thread, so
    // atspithread::call has to work from there as well as from other threads.
    return atspithread::call([] { return atspithread::reconnect(); });
}

// Translates an AT-SPI role name to the AX name that callers compare with. multiLine matters only
// for the role text; a role without an entry becomes AXUnknown.
std::string AtspiAccessibility::roleName(std::string_view role, bool multiLine)
{
    // Built once, on first use. The views point at string literals, so they stay valid for the
    // life of the program.
    static const std::map<std::string_view, std::string_view> kRoles{
        {"entry", "AXTextField"},
        {"password text", "AXTextField"},
        {"spin button", "AXIncrementor"},
        {"combo box", "AXComboBox"},
        {"document web", "AXWebArea"},
        {"terminal", "AXTerminal"},
        {"document text", "AXTextArea"},
        {"paragraph", "AXTextArea"},
        {"push button", "AXButton"},
        {"toggle button", "AXCheckBox"},
        {"check box", "AXCheckBox"},
        {"radio button", "AXRadioButton"},
        {"label", "AXStaticText"},
        {"static", "AXStaticText"},
        {"link", "AXLink"},
        {"image", "AXImage"},
        {"application", "AXApplication"},
        {"frame", "AXWindow"},
        {"window", "AXWindow"},
        {"dialog", "AXWindow"},
        {"menu bar", "AXMenuBar"},
        {"menu", "AXMenu"},
        {"menu item", "AXMenuItem"},
        {"list", "AXList"},
        {"list box", "AXList"},
        {"table", "AXTable"},
        {"tree", "AXOutline"},
        {"tree table", "AXOutline"},
        {"scroll bar", "AXScrollBar"},
        {"scroll pane", "AXScrollArea"},
        {"slider", "AXSlider"},
        {"tool bar", "AXToolbar"},
        {"page tab list", "AXTabGroup"},
        {"panel", "AXGroup"},
        {"filler", "AXGroup"},
        {"section", "AXGroup"},
    };
    // A plain text role is a field or an area by its line mode.
    if (role == "text")
        return multiLine ? "AXTextArea" : "AXTextField";
    auto found = kRoles.find(role);
    return found == kRoles.end() ? "AXUnknown" : std::string(found->second);
}

Result<AXValue, AXError> AtspiAccessibility::systemFocusedElement()
{
    // On any other thread the method calls itself again through the accessibility thread. The
    // lambda may capture by reference because the call returns its result, so the arguments
    // outlive the work. The other element queries begin the same way.
    if (!atspithread::isCurrent())
        return atspithread::call([&] { return systemFocusedElement(); });
    if (!connect())
        return fail(AXError::apiDisabled);
    auto pid = m_applications.frontmostProcessId();
    if (!pid)
        return fail(AXError::noValue);
    auto app = applicationWithPid(*pid);
    // An application that was not found is an ordinary missing value only while the bus is still
    // connected; a bus that went away during the search is reported as a disabled interface.
    if (!app)
        return fail(atspithread::connected() ? AXError::noValue : AXError::apiDisabled);
    auto focused = findFocused(app.get());
    if (!focused)
        return fail(atspithread::connected() ? AXError::noValue : AXError::apiDisabled);
    return AXValue(wrap(focused.get()));
}

Result<AXValue, AXError> AtspiAccessibility::attribute(const AXElement &element, std::string_view name)
{
    if (!atspithread::isCurrent())
        return atspithread::call([&] { return attribute(element, name); });
    auto usable = accessibleOf(element);
    if (!usable)
        return fail(usable.error());
    AtspiAccessible *accessible = *usable;

    // The search starts at the element itself, so an element that has the focus is its own answer.
    if (name == ax::kFocusedUIElement) {
        auto focused = findFocused(accessible);
        if (!focused)
            return fail(atspithread::connected() ? AXError::noValue : AXError::apiDisabled);
        return AXValue(wrap(focused.get()));
    }
    if (name == ax::kRole) {
        ErrorHolder error;
        const AtspiRole role = atspi_accessible_get_role(accessible, error.out());
        if (error.error)
            return fail(fromGError(error.error));
        gchar *roleText = atspi_role_get_name(role);
        // A missing role name is passed on as an empty string, which roleName maps to AXUnknown.
        std::string mapped = roleName(roleText ? roleText : "", hasState(accessible, ATSPI_STATE_MULTI_LINE));
        g_free(roleText);
        return AXValue(std::move(mapped));
    }
    if (name == ax::kEditable)
        return AXValue(hasState(accessible, ATSPI_STATE_EDITABLE));

    // Other names are turned down here, before the element's text is fetched over the bus.
    const bool wantsText = name == ax::kValue || name == ax::kSelectedText || name == ax::kSelectedTextRange;
    if (!wantsText)
        return fail(AXError::attributeUnsupported);

    GRef<AtspiText> text(atspi_accessible_get_text_iface(accessible));
    if (!text) {
        // An element without text can still have a number, such as a slider's position. It is
        // returned as a double and only for kValue; the selection attributes are unsupported
        // there.
        if (name == ax::kValue) {
            GRef<AtspiValue> value(atspi_accessible_get_value_iface(accessible));
            if (value) {
                ErrorHolder error;
                const gdouble current = atspi_value_get_current_value(value.get(), error.out());
                if (error.error)
                    return fail(fromGError(error.error));
                return AXValue(static_cast<double>(current));
            }
        }
        return fail(AXError::attributeUnsupported);
    }
    AXError failure = AXError::success;
    auto content = readText(text.get(), failure);
    if (!content)
        return fail(failure);
    // Returned before the selection is asked for, so a program that cannot report its selection
    // still gives its value.
    if (name == ax::kValue)
        return AXValue(std::move(content->utf8));
    auto selection = selectionOf(text.get(), failure);
    if (!selection)
        return fail(failure);
    if (name == ax::kSelectedTextRange) {
        // The answer is a start and a length in UTF-16 units. With the table 0, 1, 3, 4, a
        // selection of characters 1 to 3 becomes start 1 and length 3.
        const std::int64_t start = toUtf16(*content, selection->first);
        return AXValue(AXTextRange{start, toUtf16(*content, selection->second) - start});
    }
    // The selected text out of the text already read, by character offsets.
    const gchar *begin = g_utf8_offset_to_pointer(content->utf8.c_str(),
                                                  std::min<glong>(selection->first, content->utf16Offsets.size() - 1));
    // Limited to the end of the text: the selection was read later and may lie beyond it, and GLib
    // would otherwise step past the terminating zero.
    const gchar *end = g_utf8_offset_to_pointer(content->utf8.c_str(),
                                                std::min<glong>(selection->second, content->utf16Offsets.size() - 1));
    // With only a caret both pointers are equal, and the answer is an empty string, not an error.
    return AXValue(std::string(begin, end));
}

Result<bool, AXError> AtspiAccessibility::isAttributeSettable(const AXElement &element, std::string_view name)
{
    if (!atspithread::isCurrent())
        return atspithread::call([&] { return isAttributeSettable(element, name); });
    auto usable = accessibleOf(element);
    if (!usable)
        return fail(usable.error());
    AtspiAccessible *accessible = *usable;
    if (name == ax::kValue || name == ax::kSelectedText)
        return isEditable(accessible);
    // Being editable is not required: a selection can be set in read-only text too, so having the
    // text interface is enough.
    if (name == ax::kSelectedTextRange) {
        GRef<AtspiText> text(atspi_accessible_get_text_iface(accessible));
        return static_cast<bool>(text);
    }
    // Names not handled here are answered with false, while an unusable element has already been
    // reported as an error.
    return false;
}

AXError AtspiAccessibility::setAttribute(const AXElement &element, std::string_view name, const AXValue &value)
{
    if (!atspithread::isCurrent())
        return atspithread::call([&] { return setAttribute(element, name, value); });
    auto usable = accessibleOf(element);
    if (!usable)
        return usable.error();
    AtspiAccessible *accessible = *usable;
    GRef<AtspiText> text(atspi_accessible_get_text_iface(accessible));
    // Every attribute that can be set here works through the text interface, so an element without
    // one is turned down before the name is looked at.
    if (!text)
        return AXError::attributeUnsupported;
    AXError failure = AXError::success;

    if (name == ax::kSelectedTextRange) {
        const auto *range = std::get_if<AXTextRange>(&value);
        if (!range || range->location < 0 || range->length < 0)
            return AXError::illegalArgument;
        auto content = readText(text.get(), failure);
        if (!content)
            return failure;
        // The range comes in UTF-16 units. With the table 0, 1, 3, 4, location 1 and length 2
        // select characters 1 to 2, which is just the emoji. A range that reaches past the end is
        // cut off there by toCharacters.
        const gint start = toCharacters(*content, range->location);
        const gint end = toCharacters(*content, range->location + range->length);
        ErrorHolder error;
        // An empty range means placing the caret, so existing selections are removed first.
        if (start == end) {
            ErrorHolder countError;
            const gint selections = atspi_text_get_n_selections(text.get(), countError.out());
            // Runs from the last selection to the first, because removing one would shift the
            // numbers of those behind it.
            for (gint i = selections - 1; i >= 0; --i) {
                // Setting the caret below clears a selection too where this fails.
                ErrorHolder removeError;
                atspi_text_remove_selection(text.get(), i, removeError.out());
            }
            atspi_text_set_caret_offset(text.get(), start, error.out());
        } else {
            ErrorHolder countError;
            // An existing selection is changed in place; adding another could leave two, and
            // selectionOf reads only the first.
            if (atspi_text_get_n_selections(text.get(), countError.out()) > 0)
                atspi_text_set_selection(text.get(), 0, start, end, error.out());
            else
                atspi_text_add_selection(text.get(), start, end, error.out());
        }
        return fromGError(error.error);
    }

    const auto *newText = std::get_if<std::string>(&value);
    if (!newText)
        return AXError::illegalArgument;
    if (name != ax::kValue && name != ax::kSelectedText)
        return AXError::attributeUnsupported;
    // Checked before the interface is fetched below, so read-only text is refused without a write
    // being tried.
    if (!isEditable(accessible))
        return AXError::attributeUnsupported;
    GRef<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(accessible));
    ErrorHolder error;
    if (name == ax::kValue) {
        // The whole text is written only into single-line fields: a document
        // would lose its formatting and undo steps.
        if (hasState(accessible, ATSPI_STATE_MULTI_LINE))
            return AXError::attributeUnsupported;
        atspi_editable_text_set_text_contents(editable.get(), newText->c_str(), error.out());
        return fromGError(error.error);
    }
    // Replacing the selection is allowed in multi-line text as well, because insertAtSelection
    // edits only the selected range there and falls back to writing the whole text only in
    // single-line fields.
    return insertAtSelection(accessible, text.get(), editable.get(), *newText);
}

void AtspiAccessibility::post(std::function<void()> work) { atspithread::post(std::move(work)); }

Result<std::int32_t, AXError> AtspiAccessibility::processId(const AXElement &element)
{
    if (!atspithread::isCurrent())
        return atspithread::call([&] { return processId(element); });
    auto usable = accessibleOf(element);
    if (!usable)
        return fail(usable.error());
    AtspiAccessible *accessible = *usable;
    ErrorHolder error;
    const guint pid = atspi_accessible_get_process_id(accessible, error.out());
    if (error.error)
        return fail(fromGError(error.error));
    // A process id of 0 names no program, so it is reported as a missing value and callers never
    // receive it as an id.
    if (pid == 0)
        return fail(AXError::noValue);
    return static_cast<std::int32_t>(pid);
}

} // namespace quillo::platform
