#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// IPv4 addresses as the socketcand server's options write them: the address and port it
// listens on, and the networks its clients may come from.
namespace net {

// socketcand's own port.
inline constexpr uint16_t DefaultSocketcandPort = 29536;

struct TEndpoint {
    uint32_t Address = 0; // host byte order
    uint16_t Port = 0;
};

// "A.B.C.D:PORT" (port 0: any free one) or "A.B.C.D" (DefaultSocketcandPort).
//   ParseEndpoint("127.0.0.1:29536") -> 7F000001, 29536
//   ParseEndpoint("0.0.0.0")         -> 0, 29536
//   ParseEndpoint("localhost:1"), ("1.2.3.4:65536"), ("1.2.3:5") -> nullopt
std::optional<TEndpoint> ParseEndpoint(std::string_view text);

// A network: the addresses whose first PrefixBits bits are those of Address.
struct TNetwork {
    uint32_t Address = 0; // host byte order, the bits past the prefix zero
    uint8_t PrefixBits = 32;

    bool Contains(uint32_t address) const;
};

// "A.B.C.D/N" (N from 0 to 32) or "A.B.C.D" (/32). Bits past the prefix must be zero, so that
// "10.1.2.3/8" (a typing error for one address or for 10.0.0.0/8) is refused.
//   ParseNetwork("192.168.1.0/24") -> C0A80100, 24
//   ParseNetwork("10.0.0.7")       -> 0A000007, 32
//   ParseNetwork("10.1.2.3/8"), ("10.0.0.0/33"), ("10.0.0.0/") -> nullopt
std::optional<TNetwork> ParseNetwork(std::string_view text);

// 127.0.0.0/8.
bool IsLoopback(uint32_t address);

// "127.0.0.1" and "127.0.0.1:29536".
std::string AddressText(uint32_t address);
std::string EndpointText(TEndpoint endpoint);

} // namespace net
