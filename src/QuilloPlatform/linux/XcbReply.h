#pragma once
// An xcb reply (or any block xcb hands over with malloc) freed when it goes
// out of scope.
#include <cstdlib>
#include <memory>

namespace quillo::platform {

struct FreeXcbReply {
    void operator()(void *reply) const { std::free(reply); }
};
template <class T>
using XcbReply = std::unique_ptr<T, FreeXcbReply>;

} // namespace quillo::platform
