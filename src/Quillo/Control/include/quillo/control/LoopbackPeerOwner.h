#pragma once
// Who owns the other end of an accepted loopback TCP connection. The kernel is
// asked for the peer's socket by the connection's address pair, through the
// sock_diag netlink interface; where that interface is missing, the peer's
// socket is looked up in /proc/net/tcp (or tcp6). Blocking but quick (one
// netlink exchange or one file read); any thread.
#include <sys/socket.h>
#include <sys/types.h>

#include <optional>
#include <string_view>

namespace quillo::control {

// The owner of the socket at the other end of `descriptor`, a connected TCP
// socket; nothing when it cannot be found.
std::optional<uid_t> loopbackPeerOwner(int descriptor);

// The owner of the socket whose local address is `local` and remote address
// `remote`, in a table in the format of /proc/net/tcp (IPv4 addresses) or
// /proc/net/tcp6 (IPv6 addresses); nothing when no row matches. Pure.
std::optional<uid_t> ownerInProcTable(std::string_view table, const sockaddr_storage &local,
                                      const sockaddr_storage &remote);

} // namespace quillo::control
