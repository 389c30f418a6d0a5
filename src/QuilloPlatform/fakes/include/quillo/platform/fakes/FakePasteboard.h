#pragma once
// A clipboard held in memory, for tests: items, a change counter that moves
// on every clear and write, and a user's copy.
#include "quillo/platform/Pasteboard.h"

namespace quillo::platform::fakes {

class FakePasteboard final : public Pasteboard {
public:
    std::vector<PasteboardItem> contents;
    std::int64_t changes = 0;
    int restores = 0; // writeItems calls

    // Someone else copies `text`.
    void userCopies(const std::string &text)
    {
        contents = {{{"text/plain", text}}};
        ++changes;
    }
    std::string plainText() const
    {
        if (contents.empty())
            return {};
        auto found = contents.front().find("text/plain");
        return found == contents.front().end() ? std::string() : found->second;
    }

    std::int64_t changeCount() override { return changes; }
    std::vector<PasteboardItem> items() override { return contents; }
    void clearContents() override
    {
        contents.clear();
        ++changes;
    }
    void setString(const std::string &text) override
    {
        contents = {{{"text/plain", text}}};
        ++changes;
    }
    void writeItems(const std::vector<PasteboardItem> &items) override
    {
        contents = items;
        ++changes;
        ++restores;
    }
};

} // namespace quillo::platform::fakes
