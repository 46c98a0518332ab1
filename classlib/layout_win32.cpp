// The exported classes keep the field widths and orders of the 32-bit library that programs are
// built against; the shipped i686 build checks them here.
#include <windows.h>

#include <cstddef>

#include "sorbel.h"

#if defined(__i386__)
static_assert(sizeof(WString) == 16);
static_assert(sizeof(WException) == 48);
#endif

// A date's local fields are the system's SYSTEMTIME.
static_assert(sizeof(WDate::Fields) == sizeof(SYSTEMTIME));
static_assert(offsetof(WDate::Fields, year) == offsetof(SYSTEMTIME, wYear));
static_assert(offsetof(WDate::Fields, month) == offsetof(SYSTEMTIME, wMonth));
static_assert(offsetof(WDate::Fields, dayOfWeek) == offsetof(SYSTEMTIME, wDayOfWeek));
static_assert(offsetof(WDate::Fields, day) == offsetof(SYSTEMTIME, wDay));
static_assert(offsetof(WDate::Fields, hour) == offsetof(SYSTEMTIME, wHour));
static_assert(offsetof(WDate::Fields, minute) == offsetof(SYSTEMTIME, wMinute));
static_assert(offsetof(WDate::Fields, second) == offsetof(SYSTEMTIME, wSecond));
static_assert(offsetof(WDate::Fields, milliseconds) == offsetof(SYSTEMTIME, wMilliseconds));

// A socket group is WinSock's own set, and a socket's address its sockaddr_in.
static_assert(sizeof(WSocketGroup) == sizeof(fd_set));
static_assert(WSocketGroup::CAPACITY == FD_SETSIZE);
#if defined(__i386__)
static_assert(sizeof(WSocket) == 4 + 4 + 16 + 4 + 4);
#endif
