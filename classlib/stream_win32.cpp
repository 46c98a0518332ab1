/*
 * Puts a reference-counted COM stream in front of its own WFile member, so code that works on an
 * IStream reads and writes a file. The file operations run inside try blocks that turn a
 * WException into an HRESULT, because C++ exceptions must not cross a COM interface. Reads, writes
 * and seeks share the one position held by the file. The object deletes itself when the last
 * reference goes, so it has to live on the heap.
 */
#include "stream_win32.h"

#include "wide_win32.h"

IStreamFile::IStreamFile(const WFile& f) : file(f), references(1) {}
IStreamFile::~IStreamFile() = default;

IStreamFile* sorbelCreateStreamFile(const WFile& f) { return new IStreamFile(f); }

HRESULT IStreamFile::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IStream)) {
    // The caller gets a reference of its own here and must give it back with Release.
    AddRef();
    *out = static_cast<IStream*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG IStreamFile::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&references)); }

ULONG IStreamFile::Release() {
  // The new count is kept in a local because the object, and references with it, is gone after the
  // delete.
  LONG n = InterlockedDecrement(&references);
  if (n == 0) delete this;
  return static_cast<ULONG>(n);
}

// A failure is reported as one: callers take S_FALSE for success.
HRESULT IStreamFile::Read(void* buffer, ULONG count, ULONG* read) {
  ULONG n = 0;
  HRESULT r = S_OK;
  try {
    n = static_cast<ULONG>(file.read(buffer, count));
  } catch (const WEOFException&) {
    // Reaching the end is no failure: the result stays S_OK and the count comes from the file.
    n = static_cast<ULONG>(file.getEOFBytes());
  } catch (const WException&) {
    n = 0;
    r = STG_E_READFAULT;
  }
  if (read != nullptr) *read = n;
  return r;
}

HRESULT IStreamFile::Write(const void* data, ULONG count, ULONG* written) {
  ULONG n = 0;
  HRESULT r = S_OK;
  try {
    file.write(data, count);
    // Set only after the write has returned, so a failed write reports 0 bytes.
    n = count;
  } catch (const WException&) {
    r = STG_E_WRITEFAULT;
  }
  if (written != nullptr) *written = n;
  return r;
}

HRESULT IStreamFile::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) {
  ULARGE_INTEGER at{};
  HRESULT r = S_OK;
  try {
    file.setPosMode(static_cast<int>(origin));
    file.setPos(static_cast<int>(move.LowPart));
    at.QuadPart = file.getPos();
  } catch (const WException&) {
    at.QuadPart = 0;
    r = E_FAIL;
  }
  if (position != nullptr) *position = at;
  return r;
}

HRESULT IStreamFile::Stat(STATSTG* stats, DWORD flag) {
  if (stats == nullptr) return E_POINTER;
  ZeroMemory(stats, sizeof *stats);
  try {
    WFileInfo info;
    stats->type = STGTY_STREAM;
    stats->cbSize.QuadPart = file.getSize();
    file.getFileInfo(info);
    auto fileTime = [](uint64_t seconds) {
      uint64_t t = 0;
      WSystem::cTime2WindowsTime(seconds, t);
      return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
    };
    stats->ctime = fileTime(info.getTimeCreation());
    stats->atime = fileTime(info.getTimeLastAccess());
    stats->mtime = fileTime(info.getTimeLastModified());
    stats->grfMode = 0x80000000;
    stats->grfLocksSupported = 1;
    if (flag != STATFLAG_NONAME) {
      auto* name = static_cast<wchar_t*>(CoTaskMemAlloc(MAX_PATH * sizeof(wchar_t)));
      // The block passes to the caller, who frees it with CoTaskMemFree. A name that cannot be
      // converted leaves an empty text instead of unset memory.
      if (name != nullptr && !sorbel::utf8ToUtf16(file.getFilename(), name, MAX_PATH)) name[0] = 0;
      stats->pwcsName = name;
    }
  } catch (const WException&) {
    ZeroMemory(stats, sizeof *stats);
    return E_FAIL;
  }
  return S_OK;
}

HRESULT IStreamFile::SetSize(ULARGE_INTEGER) { return S_FALSE; }
HRESULT IStreamFile::CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) {
  return S_FALSE;
}
HRESULT IStreamFile::Commit(DWORD) { return S_FALSE; }
HRESULT IStreamFile::Revert() { return S_FALSE; }
HRESULT IStreamFile::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return S_FALSE; }
HRESULT IStreamFile::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return S_FALSE; }
HRESULT IStreamFile::Clone(IStream**) { return S_FALSE; }
