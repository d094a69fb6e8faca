#pragma once
// Who may talk to the studio's server. The server is reachable by every local user and by every
// web page the user's browser shows, so each request must carry the secret made at start-up,
// name a loopback host (a page of another site reached through DNS rebinding names its own), and,
// when it changes anything, come from a page of the studio itself (its Origin is the Host).

#include <string>
#include <string_view>

namespace songtool {

// A new secret of 256 bits from the kernel's random source, as 64 hexadecimal digits; empty
// when none can be had.
std::string makeStudioSecret();

// True for a Host header (with or without a port) that names this machine's loopback:
// "localhost", an address of 127.0.0.0/8, or [::1]; or exactly `extraHost` (the address given
// to --listen) when that is not empty.
bool isLoopbackHost(std::string_view host, std::string_view extraHost = {});

// True when the Origin header of a request is the studio's own page at `host`.
bool originMatchesHost(std::string_view origin, std::string_view host);

// Compares in a time that does not depend on where the two differ.
bool sameSecret(std::string_view given, std::string_view secret);

}  // namespace songtool
