// A COM stream over a WFile, handed to GDI+ to load and save images.
#pragma once

#include <ole2.h>

#include "sorbel.h"

class IStreamFile : public IStream {
public:
  // Starts with a reference count of 1.
  explicit IStreamFile(const WFile& file);
  virtual ~IStreamFile();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG count, ULONG* read) override;
  HRESULT STDMETHODCALLTYPE Write(const void* data, ULONG count, ULONG* written) override;
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin,
                                 ULARGE_INTEGER* position) override;
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override;
  HRESULT STDMETHODCALLTYPE CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read,
                                   ULARGE_INTEGER* written) override;
  HRESULT STDMETHODCALLTYPE Commit(DWORD flags) override;
  HRESULT STDMETHODCALLTYPE Revert() override;
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count,
                                       DWORD type) override;
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count,
                                         DWORD type) override;
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stats, DWORD flag) override;
  HRESULT STDMETHODCALLTYPE Clone(IStream** out) override;

  WFile& getFile() { return file; }

private:
  WFile file;
  LONG references;
};

// For the tests: a stream over a file, and the file back.
SORBEL_API IStreamFile* sorbelCreateStreamFile(const WFile& file);
