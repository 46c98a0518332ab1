// The few socket calls the library makes, over WinSock 1.1 (socket_win32.cpp) or BSD sockets
// (socket_posix.cpp). Errors are left in the socket error (sorbel::lastSocketError).
#pragma once

#include "sorbel.h"

namespace sorbel::net {

using Handle = WSocketHandle;

bool startup();  // asks for version 1.0
void cleanup();

Handle open(bool datagram);
bool connect(Handle s, const sockaddr_in& to);
bool bind(Handle s, const sockaddr_in& at);
bool listen(Handle s, int backlog);
// SORBEL_INVALID_SOCKET on failure; wouldBlock tells a non-blocking socket with none pending.
Handle accept(Handle s, sockaddr_in& peer, bool& wouldBlock);
bool localName(Handle s, sockaddr_in& out);
bool peerName(Handle s, sockaddr_in& out);
void shutdownAndClose(Handle s, int mode);

enum class RecvFailure { WouldBlock, Timeout, Closed };
// The byte count, or -1 with why; 0 bytes from the peer count as Closed.
int recv(Handle s, void* buffer, unsigned long count, bool peek, RecvFailure& why);
int send(Handle s, const void* data, unsigned long count);

bool setNonBlocking(Handle s, bool on);
bool setIntOption(Handle s, int level, int name, int value);
bool setRecvTimeout(Handle s, unsigned long ms);
bool setReuseAddress(Handle s, bool on);
bool setRecvBufSize(Handle s, unsigned long size);
bool setSendBufSize(Handle s, unsigned long size);
bool setMulticastTTL(Handle s, int ttl);

// Keeps the handles that can be read (or accept); returns their number, 0, or -1.
int waitReadable(Handle* handles, uint32_t& count, int ms);

// Resolver: false when nothing was found.
bool resolveHost(const char* name, uint32_t& address);
const char* resolveAddress(uint32_t address);  // null when not found
bool localHostName(char* out, uint32_t size);
uint32_t parseAddress(const char* text);  // INADDR_NONE for text that is not an address
const char* formatAddress(uint32_t address);  // a per-thread buffer

}  // namespace sorbel::net
