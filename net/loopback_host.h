// Which host names mean "this machine". Both HTTP servers refuse a Host header that names
// anything else while they listen on loopback: a DNS-rebinding page reaches 127.0.0.1 under a
// name of its own, and only the Host header shows it.
#pragma once

#include <string_view>

namespace solvane {

// True for exactly these names: "localhost" in any letter case (host names are
// case-insensitive), a dotted-quad IPv4 literal 127.a.b.c (four decimal parts of one to three
// digits, each at most 255), and "[::1]" or "::1". Nothing that merely starts like one
// ("127.0.0.1.example", "localhost.example") and no other IPv4 spelling ("0x7f.1", "127.1").
[[nodiscard]] bool IsLoopbackHost(std::string_view host);

// The host of an authority "host", "host:port" or "[v6]:port", brackets kept; empty when the
// authority is malformed (a port that is not all digits, an unclosed bracket).
[[nodiscard]] std::string_view HostOfAuthority(std::string_view authority);

// Whether a Host header value names this machine: its host is loopback.
[[nodiscard]] bool IsLoopbackAuthority(std::string_view authority);

}  // namespace solvane
