/*
 * Finds the user who owns the other end of a local TCP connection. loopbackPeerOwner reads both
 * addresses of the accepted socket and looks for its counterpart, the socket that has them the
 * other way round. It asks the kernel over netlink first and, without an answer, searches the
 * table in /proc/net. An empty result means the owner could not be found out, and callers have to
 * handle that case.
 */
#include "quillo/control/LoopbackPeerOwner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace quillo::control {
namespace {

// Closes its descriptor on every way out of the function that holds it. It must not be copied, or
// both copies would close the same number.
struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// The port stays in network order, as netlink expects it. Any family but AF_INET is read as IPv6,
// so the family has to be checked beforehand.
std::uint16_t portOf(const sockaddr_storage &address)
{
    if (address.ss_family == AF_INET)
        return reinterpret_cast<const sockaddr_in &>(address).sin_port;
    return reinterpret_cast<const sockaddr_in6 &>(address).sin6_port;
}

// The address's bytes in network order, as inet_diag_sockid holds them.
void copyAddress(const sockaddr_storage &address, __be32 (&into)[4])
{
    // IPv4 fills only the first of the four words, so the caller must have set the others to zero.
    if (address.ss_family == AF_INET)
        std::memcpy(into, &reinterpret_cast<const sockaddr_in &>(address).sin_addr, 4);
    else
        std::memcpy(into, &reinterpret_cast<const sockaddr_in6 &>(address).sin6_addr, 16);
}

std::optional<uid_t> ownerByNetlink(const sockaddr_storage &peer, const sockaddr_storage &own)
{
    Descriptor netlink{::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
    if (netlink.fd < 0)
        return std::nullopt;
    // Waits for one second at most, so that a missing answer cannot block the calling thread for
    // good.
    timeval limit{1, 0};
    ::setsockopt(netlink.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // Without the dump flag the kernel looks up the one socket described by the id instead of
    // listing them all.
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = std::uint8_t(peer.ss_family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    // The peer's socket: its local end is our remote one and the other way round.
    message.request.id.idiag_sport = portOf(peer);
    message.request.id.idiag_dport = portOf(own);
    copyAddress(peer, message.request.id.idiag_src);
    copyAddress(own, message.request.id.idiag_dst);
    // A cookie would name one particular socket; it is not known here, and this value tells the
    // kernel not to compare it.
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    // The port id left at zero addresses the kernel itself.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(netlink.fd, &message, sizeof message, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) < 0)
        return std::nullopt;
    alignas(nlmsghdr) std::array<char, 8192> reply{};
    const auto got = ::recv(netlink.fd, reply.data(), reply.size(), 0);
    if (got <= 0)
        return std::nullopt;
    // One answer: the socket's description, or an error when the kernel does
    // not know it. (The netlink macros would read the same, with C casts.)
    constexpr std::size_t headerSize = (sizeof(nlmsghdr) + NLMSG_ALIGNTO - 1) & ~std::size_t(NLMSG_ALIGNTO - 1);
    nlmsghdr header{};
    if (std::size_t(got) < sizeof header)
        return std::nullopt;
    std::memcpy(&header, reply.data(), sizeof header);
    // An error answer has another type, so it ends here and the caller turns to the table in
    // /proc. The length checks make sure the whole description was received before it is copied.
    if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY || header.nlmsg_len > std::size_t(got) ||
        header.nlmsg_len < headerSize + sizeof(inet_diag_msg))
        return std::nullopt;
    inet_diag_msg found{};
    std::memcpy(&found, reply.data() + headerSize, sizeof found);
    return uid_t(found.idiag_uid);
}

// The address and port as the kernel prints them in /proc/net/tcp: each
// 32-bit word of the address in host order, then the port, all in hex.
std::string procText(const sockaddr_storage &address)
{
    __be32 words[4]{};
    copyAddress(address, words);
    const int count = address.ss_family == AF_INET ? 1 : 4;
    std::string text;
    char piece[16];
    for (int i = 0; i < count; ++i) {
        std::snprintf(piece, sizeof piece, "%08X", unsigned(words[i]));
        text += piece;
    }
    std::snprintf(piece, sizeof piece, ":%04X", unsigned(ntohs(portOf(address))));
    return text + piece;
}

bool sameHex(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto upper = [](char c) { return c >= 'a' && c <= 'f' ? char(c - 'a' + 'A') : c; };
        if (upper(a[i]) != upper(b[i]))
            return false;
    }
    return true;
}

// A file that cannot be opened gives an empty string, in which ownerInProcTable finds no row.
std::string readFile(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

// `local` and `remote` are meant from the side of the socket being looked for, so the caller
// passes the peer's address first.
std::optional<uid_t> ownerInProcTable(std::string_view table, const sockaddr_storage &local,
                                      const sockaddr_storage &remote)
{
    if (local.ss_family != remote.ss_family || (local.ss_family != AF_INET && local.ss_family != AF_INET6))
        return std::nullopt;
    const auto wantedLocal = procText(local);
    const auto wantedRemote = procText(remote);
    std::istringstream rows{std::string(table)};
    std::string row;
    std::getline(rows, row); // the column titles
    while (std::getline(rows, row)) {
        std::istringstream fields(row);
        std::vector<std::string> columns;
        std::string column;
        // Split at blanks, a row gives its number, local address, remote address, state, queues,
        // timer, retransmits and, as column 7, the user id. Pairs joined by a colon count as one
        // column.
        while (columns.size() < 8 && fields >> column)
            columns.push_back(column);
        if (columns.size() < 8 || !sameHex(columns[1], wantedLocal) || !sameHex(columns[2], wantedRemote))
            continue;
        const auto &uid = columns[7];
        // Digits only, and ten at most, so that stoull can neither throw nor overflow.
        if (uid.empty() || uid.size() > 10 || uid.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        const auto value = std::stoull(uid);
        // Ten digits can still exceed 32 bits, as 9999999999 does, and the cast would turn that
        // into another user's id.
        if (value > 0xFFFFFFFFull)
            return std::nullopt;
        return uid_t(value);
    }
    return std::nullopt;
}

std::optional<uid_t> loopbackPeerOwner(int descriptor)
{
    sockaddr_storage own{};
    sockaddr_storage peer{};
    socklen_t ownSize = sizeof own;
    socklen_t peerSize = sizeof peer;
    if (::getsockname(descriptor, reinterpret_cast<sockaddr *>(&own), &ownSize) != 0 ||
        ::getpeername(descriptor, reinterpret_cast<sockaddr *>(&peer), &peerSize) != 0)
        return std::nullopt;
    if (peer.ss_family != own.ss_family || (peer.ss_family != AF_INET && peer.ss_family != AF_INET6))
        return std::nullopt;
    // Tests whether there is an answer, not its value: user id 0 is a valid owner.
    if (auto owner = ownerByNetlink(peer, own))
        return owner;
    return ownerInProcTable(readFile(peer.ss_family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6"), peer, own);
}

} // namespace quillo::control
