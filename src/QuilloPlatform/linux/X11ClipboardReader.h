#pragma once
// Reads another program's CLIPBOARD selection over a connection of its own
// to the X server, each conversion waited for at most until a deadline: the
// owner's list of types (TARGETS), then the data of each type `keep` accepts,
// by its MIME name (UTF8_STRING reads as "text/plain"). A type whose answer
// does not come before the deadline, comes in pieces (INCR) or would pass the
// byte budget is skipped. Any thread; one read at a time.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quillo/platform/Pasteboard.h"

namespace quillo::platform {

class X11ClipboardReader {
public:
    struct Read {
        PasteboardItem item;
        std::vector<std::string> skipped;
        bool ownerFound = false;
    };

    X11ClipboardReader();
    ~X11ClipboardReader();
    X11ClipboardReader(const X11ClipboardReader &) = delete;
    X11ClipboardReader &operator=(const X11ClipboardReader &) = delete;

    bool isConnected() const;
    Read read(const std::function<bool(const std::string &)> &keep, std::int64_t maxBytes,
              std::chrono::steady_clock::time_point deadline);

private:
    struct Connection;
    std::unique_ptr<Connection> m_x;
};

} // namespace quillo::platform
