/*
 * Converts IPv4 text to host-order numbers and back. Both public parsers cut off the optional
 * suffix after ":" or "/", read it with ReadNumber and pass the rest to ParseAddress; any failure
 * gives nullopt, not a partial result.
 */
#include "gateway/net_address.h"

#include <charconv>

namespace net {

namespace {

// Digits only, so signs and spaces fail. Five digits cover the largest max used here, 65535, and
// cannot overflow. `value` may be written even on failure.
bool ReadNumber(std::string_view text, uint32_t max, uint32_t& value) {
    if (text.empty() || text.size() > 5)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value <= max;
}

std::optional<uint32_t> ParseAddress(std::string_view text) {
    uint32_t address = 0;
    for (int part = 0; part < 4; ++part) {
        // The last part takes all remaining text, so in "1.2.3.4.5" it is "4.5", which ReadNumber
        // refuses for its dot.
        const std::size_t dot = part < 3 ? text.find('.') : text.size();
        if (dot == std::string_view::npos)
            return std::nullopt;
        uint32_t value = 0;
        if (dot > 3 || !ReadNumber(text.substr(0, dot), 255, value))
            return std::nullopt;
        address = address << 8 | value;
        text.remove_prefix(part < 3 ? dot + 1 : dot);
    }
    return address;
}

uint32_t PrefixMask(uint8_t bits) {
    // Shifting a 32-bit value by 32 is undefined, hence the separate case. For 24 bits, 0xFF
    // inverted gives 0xFFFFFF00.
    return bits == 0 ? 0 : (bits >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> bits));
}

} // namespace

bool TNetwork::Contains(uint32_t address) const {
    // Only the argument is masked: an Address with bits set past the prefix would match nothing.
    return (address & PrefixMask(PrefixBits)) == Address;
}

std::optional<TEndpoint> ParseEndpoint(std::string_view text) {
    TEndpoint endpoint;
    endpoint.Port = DefaultSocketcandPort;
    const std::size_t colon = text.find(':');
    if (colon != std::string_view::npos) {
        uint32_t port = 0;
        if (!ReadNumber(text.substr(colon + 1), 65535, port))
            return std::nullopt;
        endpoint.Port = static_cast<uint16_t>(port);
        text = text.substr(0, colon);
    }
    const std::optional<uint32_t> address = ParseAddress(text);
    if (!address)
        return std::nullopt;
    endpoint.Address = *address;
    return endpoint;
}

std::optional<TNetwork> ParseNetwork(std::string_view text) {
    TNetwork network;
    const std::size_t slash = text.find('/');
    if (slash != std::string_view::npos) {
        uint32_t bits = 0;
        if (!ReadNumber(text.substr(slash + 1), 32, bits))
            return std::nullopt;
        network.PrefixBits = static_cast<uint8_t>(bits);
        text = text.substr(0, slash);
    }
    const std::optional<uint32_t> address = ParseAddress(text);
    if (!address)
        return std::nullopt;
    network.Address = *address;
    if ((*address & ~PrefixMask(network.PrefixBits)) != 0) // bits set past the prefix
        return std::nullopt;
    return network;
}

bool IsLoopback(uint32_t address) {
    return address >> 24 == 127;
}

std::string AddressText(uint32_t address) {
    // The shift binds tighter than &, so each byte is moved down before masking.
    return std::to_string(address >> 24) + "." + std::to_string(address >> 16 & 0xFF) + "." +
           std::to_string(address >> 8 & 0xFF) + "." + std::to_string(address & 0xFF);
}

std::string EndpointText(TEndpoint endpoint) {
    return AddressText(endpoint.Address) + ":" + std::to_string(endpoint.Port);
}

} // namespace net
