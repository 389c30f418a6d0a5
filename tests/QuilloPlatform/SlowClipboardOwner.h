#pragma once
// A program of the test's own that owns the X clipboard, on a connection and
// a thread of its own: it lists its types, answers some with their data,
// sends one in pieces (INCR, which it never follows up) and never answers
// the others. Ends with the object.
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quillo::platform::textfieldprobe {

class SlowClipboardOwner {
public:
    struct Offer {
        std::map<std::string, std::string> answered; // target name to bytes
        std::vector<std::string> inPieces;
        std::vector<std::string> unanswered;
    };

    explicit SlowClipboardOwner(Offer offer);
    ~SlowClipboardOwner();
    SlowClipboardOwner(const SlowClipboardOwner &) = delete;
    SlowClipboardOwner &operator=(const SlowClipboardOwner &) = delete;

    // Whether it became the clipboard's owner.
    bool owns() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace quillo::platform::textfieldprobe
