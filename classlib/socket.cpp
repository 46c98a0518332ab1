/*
 * Wraps the plain calls of sorbel::net in socket, address and group classes and turns their
 * failures into exceptions with numbered ids. A socket is first given an address, then create
 * opens the handle; a client goes on to connect, while a server binds and listens within create
 * and then accepts. Reads, writes and line reads run through WSocketUtils, which decides whether a
 * failure is thrown or answered with 0 or false. IP addresses stay in network byte order
 * throughout, whereas ports are in host order except inside sockaddr_in.
 */
#include <cstring>

#include "platform.h"
#include "socket_layer.h"

namespace net = sorbel::net;

namespace {

constexpr uint32_t kMessageRoom = 512;

// Formatting the text may itself change the socket error, so the code is saved first and put back
// just before the exception is built. The format must take a string and then an unsigned long, and
// port is in host order.
[[noreturn]] void throwAt(const char* format, unsigned long address, unsigned long port,
                          int32_t id) {
  uint32_t code = sorbel::lastSocketError();
  WFormattedString text(kMessageRoom);
  text.format(format, net::formatAddress(static_cast<uint32_t>(address)), port);
  sorbel::setLastSocketError(code);
  throw WSocketException(text, id);
}

// Saves and restores the error as throwAt does, for a text with one string argument. The id is the
// same for names and addresses.
[[noreturn]] void throwUnknownHost(const char* format, const char* what) {
  uint32_t code = sorbel::lastSocketError();
  WFormattedString text(kMessageRoom);
  text.format(format, what);
  sorbel::setLastSocketError(code);
  throw WUnknownHostException(text, -1);
}

// Only the low 16 bits survive: 65616 would become port 80.
uint16_t toNet16(unsigned long port) { return htons(static_cast<uint16_t>(port)); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// WSocket

WSocket::WSocket() { initialize(); }

// Stores the address only. There is no handle until create, so close has nothing to do before
// that.
WSocket::WSocket(const WIPAddress& a) {
  initialize();
  init(a);
}

// Takes over a handle that is already open; this object's close or destructor then closes it.
WSocket::WSocket(WSocketHandle s, const sockaddr_in& a) {
  initialize();
  init(s, a);
}

WSocket::WSocket(const WSocket& other) : WSocketIO(other) {
  initialize();
  init(other);
}

WSocket& WSocket::operator=(const WSocket& other) {
  init(other);
  return *this;
}

// The qualified name binds to this class's close without virtual dispatch, since derived parts are
// already gone here.
WSocket::~WSocket() { WSocket::close(); }

// Runs first in each constructor. close relies on the invalid handle as its mark for "not open",
// and sin_family must be set because bind and connect pass address on as it is.
void WSocket::initialize() {
  socket = SORBEL_INVALID_SOCKET;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  lastRead = 0;
  shutdownMode = 1;
}

void WSocket::create(bool datagram) {
  // The result is held in a local first, so a failed open leaves the member as it was.
  WSocketHandle s = net::open(datagram);
  if (s == SORBEL_INVALID_SOCKET) throw WSocketException("Cannot create socket.", -3);
  socket = s;
}

void WSocket::connect() {
  // Any false answer throws, including that of a non-blocking socket whose connection is still in
  // progress, so connect before calling setNonBlocking(true).
  if (!net::connect(socket, address)) throwConnectException(address.sin_addr.s_addr, getPort());
}

void WSocket::close() {
  if (socket == SORBEL_INVALID_SOCKET) return;
  net::shutdownAndClose(socket, shutdownMode);
  // Marking the handle invalid lets close be repeated, as happens when the destructor follows an
  // explicit close.
  socket = SORBEL_INVALID_SOCKET;
}

// Returns the bytes read, or 0 when a non-blocking socket has nothing at hand; the end of the
// connection is an exception, not 0. lastRead is passed by reference and receives the same count,
// also for a peek, but keeps its old value when the read throws.
int WSocket::read(void* buffer, unsigned long count, bool peek) {
  return WSocketUtils::read(socket, buffer, count, lastRead, peek);
}

bool WSocket::readln(WString& line) { return WSocketUtils::readln(this, line); }

// The length comes from strlen, so text must be terminated, and the terminating null is not sent.
void WSocket::write(const char* text) { write(text, std::strlen(text)); }
void WSocket::write(const WString& text) { write(text.getBuf(), text.length()); }
void WSocket::write(const void* data, unsigned long count) {
  WSocketUtils::write(socket, data, count);
}

void WSocket::writeln(const char* text) {
  write(text);
  // The line ends with a bare line feed, sent by a second call after the text.
  write("\n", 1);
}

void WSocket::writeln(const WString& text) {
  write(text);
  write("\n", 1);
}

void WSocket::init(const WSocket& other) {
  socket = other.socket;
  address = other.address;
  shutdownMode = other.shutdownMode;
  lastRead = other.lastRead;
}

void WSocket::init(const WIPAddress& a) { init(a.getIpAddress(), a.getPort()); }

// Changes neither the handle nor the family. The new address takes effect at the next connect or,
// for a server, create.
void WSocket::init(unsigned long a, unsigned long port) {
  address.sin_addr.s_addr = static_cast<uint32_t>(a);
  address.sin_port = toNet16(port);
}

void WSocket::init(WSocketHandle s, const sockaddr_in& a) {
  socket = s;
  address = a;
}

// On failure out keeps its old value and nothing is thrown.
void WSocket::getLocalName(WIPAddress& out) const {
  sockaddr_in a{};
  if (net::localName(socket, a)) out = WIPAddress(a.sin_addr.s_addr, ntohs(a.sin_port));
}

void WSocket::getPeerName(WIPAddress& out) const {
  sockaddr_in a{};
  if (net::peerName(socket, a)) out = WIPAddress(a.sin_addr.s_addr, ntohs(a.sin_port));
}

// Reads the stored address without asking the system. A server's create refreshes it after
// binding.
unsigned long WSocket::getPort() const { return ntohs(address.sin_port); }
unsigned long WSocket::getIpAddress() const { return address.sin_addr.s_addr; }

// This and the setters below act on the handle, so they come after create. They report failure by
// returning false, not by throwing.
bool WSocket::setNonBlocking(bool on) { return net::setNonBlocking(socket, on); }
bool WSocket::setRecvBufSize(unsigned long size) { return net::setRecvBufSize(socket, size); }
bool WSocket::setRecvTimeout(unsigned long ms) { return net::setRecvTimeout(socket, ms); }
bool WSocket::setReuseAddress(bool on) { return net::setReuseAddress(socket, on); }
bool WSocket::setSendBufSize(unsigned long size) { return net::setSendBufSize(socket, size); }

void WSocket::throwBindException(unsigned long a, unsigned long port) {
  throwAt("Cannot bind to %s:%lu", a, port, -7);
}

void WSocket::throwConnectException(unsigned long a, unsigned long port) {
  throwAt("Cannot connect to %s:%lu", a, port, -2);
}

// ---------------------------------------------------------------------------------------------
// WServerSocket

WServerSocket::WServerSocket() : backlog(1) {}

WServerSocket::WServerSocket(unsigned long port) : backlog(1) { init(INADDR_ANY, port); }

// In backlog(backlog) the outer name is the member and the inner one the parameter that hides it.
WServerSocket::WServerSocket(const WIPAddress& a, int backlog) : WSocket(a), backlog(backlog) {}

WServerSocket::WServerSocket(const WServerSocket& other) : WSocket(other), backlog(other.backlog) {}

WServerSocket& WServerSocket::operator=(const WServerSocket& other) {
  WSocket::operator=(other);
  backlog = other.backlog;
  return *this;
}

WServerSocket::~WServerSocket() = default;

void WServerSocket::create() {
  WSocket::create(false);
  // The option only affects a later bind, so it must be set before it. If a step from here on
  // throws, the handle stays in the object until close or the destructor.
  setReuseAddress(true);
  if (!net::bind(socket, address)) throwBindException(address.sin_addr.s_addr, getPort());
  sockaddr_in bound{};
  // With port 0 the system picks a port while binding. Without this copy getPort would still say 0
  // and clients could not be told where to connect.
  if (net::localName(socket, bound)) address = bound;
  if (!net::listen(socket, backlog)) throw WSocketException("Cannot listen socket.", -8);
}

// False means only that a non-blocking socket has no connection pending; other failures throw.
// client is changed on success alone.
bool WServerSocket::accept(WSocket& client) {
  sockaddr_in peer{};
  bool wouldBlock = false;
  WSocketHandle s = net::accept(socket, peer, wouldBlock);
  if (s == SORBEL_INVALID_SOCKET) {
    if (wouldBlock) return false;
    throw WSocketException("Cannot accept socket.", -9);
  }
  // The client receives the peer's address, so its getIpAddress and getPort name the remote end.
  client.init(s, peer);
  return true;
}

// ---------------------------------------------------------------------------------------------
// WDatagramSocket

WDatagramSocket::WDatagramSocket() = default;
WDatagramSocket::WDatagramSocket(const WDatagramSocket& other) = default;
WDatagramSocket& WDatagramSocket::operator=(const WDatagramSocket& other) {
  WSocket::operator=(other);
  return *this;
}
WDatagramSocket::~WDatagramSocket() = default;

// Sets the time to live of multicast packets; unicast packets keep the system's default.
bool WDatagramSocket::setTTL(int ttl) { return net::setMulticastTTL(socket, ttl); }

// ---------------------------------------------------------------------------------------------
// WIPAddress

WIPAddress::WIPAddress() : port(0), address(0) {}

WIPAddress::WIPAddress(unsigned long a, unsigned long port)
    : port(static_cast<uint32_t>(port)), address(static_cast<uint32_t>(a)) {}

// A null or empty name leaves INADDR_ANY. Dotted text is converted directly, and anything else
// goes to the resolver, which may block and throws WUnknownHostException when it finds nothing.
WIPAddress::WIPAddress(const char* name, unsigned long port)
    : port(static_cast<uint32_t>(port)), address(INADDR_ANY) {
  if (name == nullptr || *name == 0) return;
  address = WSocketUtils::isIpAddress(name) ? WSocketUtils::ipAddr2NBO(name)
                                            : WSocketUtils::resolveHost(name);
}

WIPAddress::WIPAddress(const WIPAddress& other)
    : port(other.port), address(other.address), hostname(other.hostname) {}

WIPAddress& WIPAddress::operator=(const WIPAddress& other) {
  port = other.port;
  address = other.address;
  hostname.assign(other.hostname);
  return *this;
}

WIPAddress::~WIPAddress() = default;

// Looks the name up on first use and keeps it, so the first call may wait for the resolver. A
// failure is kept too, as "<unknown>", and is not tried again.
const WString& WIPAddress::getHostname() const {
  if (hostname.length() == 0) {
    try {
      hostname.assign(WSocketUtils::resolveIpAddress(address));
    } catch (const WUnknownHostException&) {
      hostname.assign("<unknown>");
    }
  }
  return hostname;
}

// The text sits in a per-thread buffer that the next formatted address overwrites, so copy it
// before formatting another.
const char* WIPAddress::getIpAddressStr() const { return net::formatAddress(address); }

// ---------------------------------------------------------------------------------------------
// WSocketGroup

WSocketGroup::WSocketGroup() { set.fd_count = 0; }

WSocketGroup& WSocketGroup::operator=(const WSocketGroup& other) {
  // memmove permits overlap, so assigning a group to itself is allowed.
  std::memmove(&set, &other.set, sizeof set);
  return *this;
}

WSocketGroup::~WSocketGroup() = default;

void WSocketGroup::add(WSocketHandle s) {
  // A full group or a handle already present is ignored without notice. The capacity test also
  // keeps the write below inside fd_array.
  if (set.fd_count >= CAPACITY || isEvent(s)) return;
  set.fd_array[set.fd_count++] = s;
}

void WSocketGroup::remove(WSocketHandle s) {
  for (uint32_t i = 0; i < set.fd_count; ++i) {
    if (set.fd_array[i] != s) continue;
    // Closes the gap and keeps the order: removing b from a, b, c leaves a, c. Since add admits no
    // duplicates, one match is enough.
    for (uint32_t j = i + 1; j < set.fd_count; ++j) set.fd_array[j - 1] = set.fd_array[j];
    --set.fd_count;
    return;
  }
}

void WSocketGroup::removeAll() { set.fd_count = 0; }

// The handles that are not ready are dropped from the group itself, so add them again before the
// next wait. After a time-out it returns 0 and the group is empty; after an error the count stays
// as it was.
int WSocketGroup::wait(int ms) {
  uint32_t count = set.fd_count;
  int n = net::waitReadable(set.fd_array, count, ms);
  if (n >= 0) set.fd_count = count;
  return n;
}

// Before wait this tells membership; after it, readiness, because only ready handles are left.
bool WSocketGroup::isEvent(WSocketHandle s) const {
  for (uint32_t i = 0; i < set.fd_count; ++i)
    if (set.fd_array[i] == s) return true;
  return false;
}

// ---------------------------------------------------------------------------------------------
// WSocketUtils

void WSocketUtils::startup() {
  if (!net::startup())
    throw WSocketException("This is a wrong WinSock-Version (1.0 or higher required)", -1);
}

void WSocketUtils::shutdown() { net::cleanup(); }

int WSocketUtils::read(WSocketHandle s, void* buffer, unsigned long count, uint32_t& got,
                       bool peek) {
  net::RecvFailure why{};
  int n = net::recv(s, buffer, count, peek, why);
  if (n > 0) {
    got = static_cast<uint32_t>(n);
    return n;
  }
  switch (why) {
    case net::RecvFailure::WouldBlock:
      // Nothing to read is a normal answer here, so the count is cleared and no exception is
      // thrown.
      got = 0;
      return 0;
    case net::RecvFailure::Timeout:
      throw WSocketException("Read timeout", -5);
    default:
      throw WSocketException("Connection was closed.", -6);
  }
}

// Reads one byte at a time, so nothing after the line feed is taken from the stream and the next
// call starts on the next line. True means a complete line, which may be empty.
bool WSocketUtils::readln(WSocketIO* stream, WString& line) {
  constexpr uint32_t kChunk = 255;
  // One place more than kChunk for the terminating null. A line of 300 characters is appended as
  // 255 and then 45.
  char chunk[kChunk + 1];
  uint32_t used = 0;
  line.clear();
  try {
    for (;;) {
      char c;
      // Nothing at hand on a non-blocking socket: the line so far, unfinished.
      if (stream->read(&c, 1, false) <= 0) {
        chunk[used] = 0;
        line.append(chunk);
        return false;
      }
      // Carriage returns are dropped wherever they stand, so "a\rb\n" is read as "ab".
      if (c == '\r') continue;
      if (c == '\n') {
        chunk[used] = 0;
        line.append(chunk);
        return true;
      }
      chunk[used++] = c;
      if (used == kChunk) {
        chunk[used] = 0;
        line.append(chunk);
        used = 0;
      }
    }
  } catch (const WSocketException& e) {
    // On a closed connection the characters still in chunk are discarded, while blocks of 255
    // already appended stay in line. Other errors, such as the time-out with id -5, go on to the
    // caller.
    if (e.getId() == -6) return false;
    throw;
  }
}

void WSocketUtils::write(WSocketHandle s, const void* data, unsigned long count) {
  // Id -3 is also used for "Cannot create socket.", so the two differ only in text.
  if (net::send(s, data, count) < 0) throw WSocketException("Cannot write into socket.", -3);
}

void WSocketUtils::close(WSocketHandle s, int mode) { net::shutdownAndClose(s, mode); }

unsigned long WSocketUtils::resolveHost(const char* name) {
  uint32_t a = 0;
  if (!net::resolveHost(name, a)) throwUnknownHost("Cannot resolve host %s", name);
  return a;
}

// The name belongs to the net layer and a later lookup may overwrite it, so copy it if it has to
// last.
const char* WSocketUtils::resolveIpAddress(unsigned long a) {
  const char* name = net::resolveAddress(static_cast<uint32_t>(a));
  if (name == nullptr)
    throwUnknownHost("Cannot resolve IP %s", net::formatAddress(static_cast<uint32_t>(a)));
  return name;
}

void WSocketUtils::getLocalHost(WString& name) {
  if (name.getBufLength() < 128) name.resize(128);
  uint32_t room = name.getBufLength();
  char* buf = reinterpret_cast<char*>(name.getBuf());
  if (!net::localHostName(buf, room)) buf[0] = 0;
  // A name that was cut to fit may come without its terminating null, so the last byte is always
  // set.
  buf[room - 1] = 0;
  // The characters were written past WString's back, so assigning from a fresh string brings its
  // length into line with them.
  name.assign(WString(buf));
}

// Resolves the machine's own name, so the result depends on the resolver's setup and may be a
// loopback address. It throws if the name is unknown.
unsigned long WSocketUtils::getLocalIpAddress() {
  WString name;
  getLocalHost(name);
  return resolveHost(name);
}

void WSocketUtils::getLocalIpAddress(WString& text) {
  text.assign(ipAddr2String(getLocalIpAddress()));
}

unsigned long WSocketUtils::ipAddr2NBO(const char* text) { return net::parseAddress(text); }

const char* WSocketUtils::ipAddr2String(unsigned long a) {
  return net::formatAddress(static_cast<uint32_t>(a));
}

bool WSocketUtils::isIpAddress(const char* text) {
  return net::parseAddress(text) != INADDR_NONE;
}

// Tests reachability with a stream connection, not an ICMP echo. It opens a socket of its own and
// leaves the target's handle alone; failure shows as the exception from create or connect.
void WSocketUtils::ping(const WSocket& target) {
  WSocket probe(WIPAddress(target.getIpAddress(), target.getPort()));
  probe.create(false);
  probe.connect();
  probe.close();
}
