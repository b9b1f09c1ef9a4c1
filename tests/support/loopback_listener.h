#pragma once
// A listening TCP socket on 127.0.0.1 at a free port, for stand-ins of the browser host.
// Header-only, so that only the tests that use it link ws2_32.
#include <winsock2.h>

inline SOCKET listen_on_loopback(int backlog, unsigned short* port) {
  WSADATA d;
  WSAStartup(MAKEWORD(2, 2), &d);
  const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  int len = sizeof sa;
  getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);
  *port = ntohs(sa.sin_port);
  listen(listener, backlog);
  return listener;
}
