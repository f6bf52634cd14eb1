/*
 * Wraps getaddrinfo and getnameinfo for IPv4 only, turning their failure codes into the program's
 * ErrorCode and converting addresses between network and host byte order.
 */
#include "os/resolve.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>

namespace kv {

ErrorCode ResolveHostIPv4(const std::string& name, size_t max_count,
                          std::vector<uint32_t>* addresses) {
    addresses->clear();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Asking for one socket type keeps each address from coming back once per type; the find below
    // drops any repeat still left.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &list);
    if (rc != 0) return ErrorFromGai(rc);
    for (addrinfo* ai = list; ai && addresses->size() < max_count; ai = ai->ai_next) {
        // Entries of another family, or too short to hold a sockaddr_in, are skipped.
        if (ai->ai_family != AF_INET || ai->ai_addrlen < sizeof(sockaddr_in)) continue;
        uint32_t a = ntohl(reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr);
        if (std::find(addresses->begin(), addresses->end(), a) == addresses->end()) {
            addresses->push_back(a);
        }
    }
    ::freeaddrinfo(list);
    // A name that yields only skipped entries, or a max_count of 0, ends as kErrHostNotFound.
    return addresses->empty() ? kErrHostNotFound : kErrSuccess;
}

ErrorCode ResolveAddressName(uint32_t address, std::string* name) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(address);
    char host[NI_MAXHOST];
    int rc = ::getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, host, sizeof host,
                           nullptr, 0, NI_NAMEREQD);
    if (rc != 0) return ErrorFromGai(rc);
    *name = host;
    return kErrSuccess;
}

}  // namespace kv
