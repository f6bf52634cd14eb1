// The greetings that open a tunnel through a Socks4, Socks5 or HTTP CONNECT proxy, and the
// checks of their replies. The target's host name is resolved here, not by the proxy: only
// its IPv4 address (host order) and port are sent. Pure code.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kv {

// Socks4 connect: version 4, command 1, port, address, an empty user id.
std::array<uint8_t, 9> Socks4Request(uint32_t address, uint16_t port);
// Socks5: one method offered, "no authentication".
inline constexpr std::array<uint8_t, 3> kSocks5Greeting = {5, 1, 0};
// Socks5 connect to an IPv4 address.
std::array<uint8_t, 10> Socks5ConnectRequest(uint32_t address, uint16_t port);
// "CONNECT a.b.c.d:port HTTP/1.0" and an empty line.
std::string HttpConnectRequest(uint32_t address, uint16_t port);

// The 8-byte Socks4 reply grants the connection: byte 0 is 0 or 4 and byte 1 is 90.
bool Socks4Granted(const uint8_t reply[8]);

// The status line of a CONNECT proxy: -1 when it is not an HTTP/1 status line of at least 13
// characters, else the number at character 9.
int HttpConnectStatus(const std::string& line);

}  // namespace kv
