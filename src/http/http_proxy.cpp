/*
 * Builds the greetings that open a Socks4, Socks5 or HTTP CONNECT tunnel, with ports and addresses
 * in network byte order, and checks the replies; the functions share no state.
 */
#include "http/http_proxy.h"

#include <cstdlib>

#include "util/encoding.h"
#include "util/ipv4.h"

namespace kv {

std::array<uint8_t, 9> Socks4Request(uint32_t address, uint16_t port) {
    std::array<uint8_t, 9> request{4, 1};
    WriteBE16(&request[2], port);
    WriteBE32(&request[4], address);
    request[8] = 0;
    return request;
}

std::array<uint8_t, 10> Socks5ConnectRequest(uint32_t address, uint16_t port) {
    // The bytes are version 5, connect, reserved, then address type 1 (IPv4).
    std::array<uint8_t, 10> request{5, 1, 0, 1};
    WriteBE32(&request[4], address);
    WriteBE16(&request[8], port);
    return request;
}

std::string HttpConnectRequest(uint32_t address, uint16_t port) {
    return "CONNECT " + FormatIPv4(address) + ":" + std::to_string(port) + " HTTP/1.0\r\n\r\n";
}

bool Socks4Granted(const uint8_t reply[8]) {
    return (reply[0] == 0 || reply[0] == 4) && reply[1] == 90;
}

int HttpConnectStatus(const std::string& line) {
    if (line.size() < 13 || line.compare(0, 6, "HTTP/1") != 0) return -1;
    // The status code starts at character 9, so "HTTP/1.0 200 OK" gives 200.
    return std::atoi(line.c_str() + 9);
}

}  // namespace kv
