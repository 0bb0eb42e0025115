// The web panel's HTTP server: cpp-httplib in the native build; in the
// virtual-terminal DLL, which has no such library for mingw, the small
// Winsock server of virtual/panel_httpd.h with the same interface.
#pragma once

#ifdef TARVIK_VIRTUAL_TERMINAL
#include "panel_httpd.h"
#else
#include <httplib.h>
#include <sys/socket.h>
#endif

namespace tarvik::sim {

// A second panel on a port in use must fail to listen, not share it.
inline void ListenAlone(httplib::Server& server) {
#ifdef TARVIK_VIRTUAL_TERMINAL
  // Windows lets any socket with SO_REUSEADDR take a port in use;
  // SO_EXCLUSIVEADDRUSE keeps others off ours.
  server.set_socket_options([](httplib::socket_t sock) {
    BOOL yes = TRUE;
    ::setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
                 sizeof yes);
  });
#else
  // The library's default also sets SO_REUSEPORT, with which a second panel
  // binds the same port and the two take turns answering; SO_REUSEADDR alone
  // still lets a panel restart at once on the port it just had.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
#endif
}

}  // namespace tarvik::sim
