#pragma once
// An accessibility tree held in memory, for tests: elements with attributes
// (each a value or an AXError), settable flags and a process id, and the
// display's focus. Unset attributes read as attribute-unsupported. Writes are
// recorded and, when they succeed, stored as the attribute's new value.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quillo/platform/Accessibility.h"

namespace quillo::platform::fakes {

class FakeAccessibility final : public Accessibility {
public:
    struct Node {
        std::map<std::string, Result<AXValue, AXError>, std::less<>> attributes;
        std::map<std::string, bool, std::less<>> settable;
        Result<std::int32_t, AXError> pid = fail(AXError::noValue);
        AXError writeResult = AXError::success;
        // Per attribute, in place of writeResult: what a write reports, and
        // whether a write reported as success is dropped (a field that takes
        // the write and changes nothing).
        std::map<std::string, AXError, std::less<>> writeResults;
        std::set<std::string, std::less<>> ignoredWrites;
    };
    struct Write {
        int element;
        std::string name;
        AXValue value;
    };

    // A new element; its handle compares equal to every other handle of it.
    AXElement addElement();
    // A second, distinct handle to the same element.
    AXElement handle(const AXElement &element) const;
    Node &node(const AXElement &element);
    static int idOf(const AXElement &element);

    void setFocus(Result<AXValue, AXError> focus) { m_systemFocus = std::move(focus); }
    void setFocus(const AXElement &element) { m_systemFocus = AXValue(element); }
    // Makes "AXFocusedUIElement" of `parent` name `child`.
    void setFocusedChild(const AXElement &parent, const AXElement &child);

    // Runs before every read of the display's focus (a verification attempt
    // starts with one), so a test can see when it happens or change the tree.
    std::function<void()> onSystemFocusRead;

    const std::vector<Write> &writes() const { return m_writes; }
    int reads() const { return m_reads; }

    Result<AXValue, AXError> systemFocusedElement() override;
    Result<AXValue, AXError> attribute(const AXElement &element, std::string_view name) override;
    Result<bool, AXError> isAttributeSettable(const AXElement &element, std::string_view name) override;
    AXError setAttribute(const AXElement &element, std::string_view name, const AXValue &value) override;
    Result<std::int32_t, AXError> processId(const AXElement &element) override;

private:
    std::map<int, Node> m_nodes;
    Result<AXValue, AXError> m_systemFocus = fail(AXError::noValue);
    std::vector<Write> m_writes;
    int m_reads = 0;
};

} // namespace quillo::platform::fakes
