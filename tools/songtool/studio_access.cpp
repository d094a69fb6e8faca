/*
 * Makes a random hexadecimal secret and answers yes or no about a request's host, origin and
 * secret. The functions share no state and need no order of calls. Only the host check works in
 * stages: it cuts the name out of the header, checks the port, then compares the name as text and
 * last as a numeric address.
 */
#include "tools/songtool/studio_access.h"

#include <arpa/inet.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace songtool {

std::string makeStudioSecret() {
  unsigned char bytes[32];
  size_t have = 0;
  // getrandom may give fewer bytes than asked or be interrupted by a signal, so the loop fills
  // what is left. Any other failure returns an empty secret, which sameSecret matches with
  // nothing.
  while (have < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + have, sizeof bytes - have, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {};
    }
    have += size_t(n);
  }
  std::string text;
  char digits[3];
  for (unsigned char b : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", b);
    text += digits;
  }
  return text;
}

namespace {

// The host part of a Host header: "[::1]:8080" -> "::1", "localhost:80" -> "localhost".
// Empty when the header is malformed.
std::string_view hostName(std::string_view host) {
  if (host.empty()) return {};
  if (host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return {};
    const std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return {};
    return host.substr(1, close - 1);
  }
  const size_t colon = host.find(':');
  if (colon != std::string_view::npos && host.find(':', colon + 1) != std::string_view::npos)
    return {};  // an IPv6 address must be bracketed
  return host.substr(0, colon);
}

// Needs a host that hostName has accepted: front() wants a character, and without a ']' npos + 1
// would wrap to 0. For "[::1]:80" end is 5, so the port is "80".
bool portIsDigits(std::string_view host) {
  const size_t end = host.front() == '[' ? host.find(']') + 1 : host.find(':');
  if (end == std::string_view::npos || end >= host.size()) return true;
  const std::string_view port = host.substr(end + 1);
  if (port.empty() || port.size() > 5) return false;
  for (char c : port)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

bool isLoopbackHost(std::string_view host, std::string_view extraHost) {
  const std::string_view name = hostName(host);
  if (name.empty() || !portIsDigits(host)) return false;
  if (!extraHost.empty() && name == extraHost) return true;
  if (name == "localhost" || name == "localhost.") return true;
  const std::string text(name);
  in_addr v4;
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6;
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

bool originMatchesHost(std::string_view origin, std::string_view host) {
  constexpr std::string_view kScheme = "http://";
  return !host.empty() && origin.size() == kScheme.size() + host.size() &&
         origin.substr(0, kScheme.size()) == kScheme && origin.substr(kScheme.size()) == host;
}

bool sameSecret(std::string_view given, std::string_view secret) {
  if (secret.empty()) return false;
  // Without this bit a longer text that merely begins with the secret would match.
  unsigned difference = given.size() == secret.size() ? 0u : 1u;
  for (size_t i = 0; i < secret.size(); ++i) {
    const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    difference |= g ^ static_cast<unsigned char>(secret[i]);
  }
  return difference == 0;
}

}  // namespace songtool
