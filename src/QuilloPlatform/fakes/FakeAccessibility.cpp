/*
 * Answers accessibility calls from a map of nodes in which an element is just a handle carrying a
 * node's id. The calls turn the handle back into its id and look the node up, so separate handles
 * to one element share its state. Tests shape a node through node(), and later reads and writes
 * follow what was set there.
 */
#include "quillo/platform/fakes/FakeAccessibility.h"

namespace quillo::platform::fakes {
namespace {

class FakeNode final : public AXNode {
public:
    explicit FakeNode(int id) : m_id(id) {}
    bool sameAs(const AXNode &other) const override
    {
        auto *fake = dynamic_cast<const FakeNode *>(&other);
        return fake && fake->m_id == m_id;
    }
    int id() const { return m_id; }

private:
    int m_id;
};

} // namespace

AXElement FakeAccessibility::addElement()
{
    // Ids start at 1 and nodes are not removed, so the third element gets 2 + 1 = 3, and 0 never
    // names a node.
    const int id = static_cast<int>(m_nodes.size()) + 1;
    m_nodes[id];
    return std::make_shared<FakeNode>(id);
}

AXElement FakeAccessibility::handle(const AXElement &element) const { return std::make_shared<FakeNode>(idOf(element)); }

int FakeAccessibility::idOf(const AXElement &element)
{
    auto *fake = dynamic_cast<const FakeNode *>(element.get());
    // A null or foreign element gives 0, so lookups by find report invalidUIElement, while node()
    // throws std::out_of_range.
    return fake ? fake->id() : 0;
}

FakeAccessibility::Node &FakeAccessibility::node(const AXElement &element) { return m_nodes.at(idOf(element)); }

void FakeAccessibility::setFocusedChild(const AXElement &parent, const AXElement &child)
{
    node(parent).attributes[std::string(ax::kFocusedUIElement)] = AXValue(child);
}

Result<AXValue, AXError> FakeAccessibility::systemFocusedElement()
{
    ++m_reads;
    // Runs before the focus is returned, so a focus set by the hook is what this same read
    // reports.
    if (onSystemFocusRead)
        onSystemFocusRead();
    return m_systemFocus;
}

Result<AXValue, AXError> FakeAccessibility::attribute(const AXElement &element, std::string_view name)
{
    ++m_reads;
    auto found = m_nodes.find(idOf(element));
    if (found == m_nodes.end())
        return fail(AXError::invalidUIElement);
    auto attribute = found->second.attributes.find(name);
    if (attribute == found->second.attributes.end())
        return fail(AXError::attributeUnsupported);
    return attribute->second;
}

Result<bool, AXError> FakeAccessibility::isAttributeSettable(const AXElement &element, std::string_view name)
{
    auto found = m_nodes.find(idOf(element));
    if (found == m_nodes.end())
        return fail(AXError::invalidUIElement);
    auto settable = found->second.settable.find(name);
    if (settable == found->second.settable.end())
        return fail(AXError::attributeUnsupported);
    return settable->second;
}

AXError FakeAccessibility::setAttribute(const AXElement &element, std::string_view name, const AXValue &value)
{
    const int id = idOf(element);
    // Recorded before the lookup, so writes that fail or are ignored also show up in writes().
    m_writes.push_back({id, std::string(name), value});
    auto found = m_nodes.find(id);
    if (found == m_nodes.end())
        return AXError::invalidUIElement;
    AXError result = found->second.writeResult;
    if (auto own = found->second.writeResults.find(name); own != found->second.writeResults.end())
        result = own->second;
    // An ignored write still returns success but keeps the old value, which only a read-back can
    // reveal.
    if (result == AXError::success && !found->second.ignoredWrites.contains(name))
        found->second.attributes[std::string(name)] = value;
    return result;
}

Result<std::int32_t, AXError> FakeAccessibility::processId(const AXElement &element)
{
    ++m_reads;
    auto found = m_nodes.find(idOf(element));
    if (found == m_nodes.end())
        return fail(AXError::invalidUIElement);
    return found->second.pid;
}

} // namespace quillo::platform::fakes
