#pragma once
// The owner of a Windows socket (the program links ws2_32 where it uses one).
#include <winsock2.h>

#include "base/handles.h"

struct socket_traits {
  using value_type = SOCKET;
  static SOCKET empty() { return INVALID_SOCKET; }
  static bool owned(SOCKET s) { return s != INVALID_SOCKET; }
  static void close(SOCKET s) { closesocket(s); }
};
using unique_socket = unique_resource<socket_traits>;
