/*
 * Turns a JSON manifest into package bytes and reads such bytes back. build writes an image of
 * exactly kImageSize bytes, then the header, then the entries one after another: flags, name, path
 * and, where carriesData says so, two sizes and the content. list and uninstaller check the
 * header, seek to kEntriesOffset and walk the entries until readEntryHead reports the end. They
 * must call readPayload for just the entries that carry data, because the next head is read from
 * where the last read stopped.
 */
#include "pack.h"

#include <openssl/evp.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "package.h"
#include "placeholders.h"
#include "paths.h"

extern "C" {
#include "LzmaEnc.h"
}

namespace setup::pack {

using nlohmann::json;

namespace {

// Replaces what out held. An empty file is a success with no bytes, so a caller that needs a
// certain size checks it itself, as build does for the image.
bool readFile(const std::string& path, std::vector<uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Least significant byte first, whatever the host's byte order: 0x1234 goes out as 34 12 00 00.
void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The stored length counts the closing zero: "*" is written as length 2 and the bytes 2a 00, an
// empty text as length 1 and a single zero.
void putText(std::vector<uint8_t>& out, const std::string& text) {
  put32(out, static_cast<uint32_t>(text.size() + 1));
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
}

// On success out holds the LZMA_PROPS_SIZE property bytes followed by the stream; on failure it is
// left as it was. The stream does not carry the unpacked size, so build has to write that beside
// it.
std::string lzmaEncode(const std::vector<uint8_t>& src, bool endMark, std::vector<uint8_t>& out) {
  CLzmaEncProps props;
  LzmaEncProps_Init(&props);
  props.dictSize = 1 << 20;
  ISzAlloc alloc = {[](void*, size_t n) { return std::malloc(n); },
                    [](void*, void* p) { std::free(p); }};
  // Room for input that does not shrink: 1000 bytes get 2524, and empty input still gets 1024.
  // LzmaEncode takes destLen as the capacity and leaves the used length in it, to which the buffer
  // is cut afterwards.
  SizeT destLen = src.size() + src.size() / 2 + 1024;
  std::vector<uint8_t> packed(LZMA_PROPS_SIZE + destLen);
  SizeT propsSize = LZMA_PROPS_SIZE;
  const SRes res = LzmaEncode(packed.data() + LZMA_PROPS_SIZE, &destLen, src.data(), src.size(),
                              &props, packed.data(), &propsSize, endMark ? 1 : 0, nullptr, &alloc,
                              &alloc);
  if (res != SZ_OK || propsSize != LZMA_PROPS_SIZE) return "LZMA encoding failed";
  packed.resize(LZMA_PROPS_SIZE + destLen);
  out = std::move(packed);
  return {};
}

// The names a manifest may list under "flags", matched exactly, letter case included. A bit
// without a name here can still be set by giving the flags as a number.
const std::pair<const char*, uint32_t> kFlagNames[] = {
    {"KEEP_EXISTING", KEEP_EXISTING}, {"START_MENU_ENTRY", START_MENU_ENTRY},
    {"DESKTOP_LINK", DESKTOP_LINK},   {"REMOVE", REMOVE},
    {"RUN", RUN},                     {"NO_PAYLOAD", NO_PAYLOAD},
    {"RUN_HIDDEN", RUN_HIDDEN},       {"ABSOLUTE_PATH", ABSOLUTE_PATH},
    {"SHELL_LINK", SHELL_LINK}};

// A null leaves flags at the caller's value, which is 0 in build. A number replaces the whole word
// without a look at its bits; a list ORs its names together, so ["REMOVE", "RUN"] gives REMOVE |
// RUN. Negative numbers and fractions are not unsigned and end in the error text.
std::string parseFlags(const json& v, uint32_t& flags) {
  if (v.is_null()) return {};
  if (v.is_number_unsigned()) {
    flags = v.get<uint32_t>();
    return {};
  }
  if (!v.is_array()) return "flags must be a number or a list of names";
  for (const auto& name : v) {
    bool found = false;
    for (const auto& [n, bit] : kFlagNames)
      if (name.is_string() && name.get<std::string>() == n) flags |= bit, found = true;
    if (!found) return "unknown flag " + name.dump();
  }
  return {};
}

std::string sha256(const uint8_t* data, size_t n) {
  unsigned char md[32];
  unsigned len = 0;
  EVP_Digest(data, n, md, &len, EVP_sha256(), nullptr);
  std::string hex;
  char b[3];
  for (unsigned i = 0; i < len; ++i) {
    std::snprintf(b, sizeof b, "%02x", md[i]);
    hex += b;
  }
  return hex;
}


}  // namespace

// out is filled as the work goes on, so after an error it holds part of a package and must not be
// used. A manifest value of the wrong JSON type throws from nlohmann::json instead of coming back
// as text, so callers need a catch as well.
std::string build(const json& manifest, const std::string& baseDir, std::vector<uint8_t>& out) {
  auto rel = [&](const std::string& p) { return p.starts_with("/") ? p : baseDir + "/" + p; };
  out.clear();
  if (manifest.contains("image")) {
    if (!readFile(rel(manifest["image"].get<std::string>()), out)) return "cannot read the image";
    if (out.size() != kImageSize)
      return "the image is " + std::to_string(out.size()) + " bytes, not " + std::to_string(kImageSize);
  } else {
    // The header and entries sit at fixed offsets, so without an image the same number of zero
    // bytes keeps its place.
    out.assign(kImageSize, 0);
  }
  Header::Fields f;
  f.mode = manifest.value("mode", 0);
  f.program = manifest.value("program", "");
  f.programFolder = manifest.value("programFolder", "");
  f.version = manifest.value("version", "");
  f.vendor = manifest.value("vendor", "");
  f.vendorFolder = manifest.value("vendorFolder", "");
  f.showSuccess = manifest.value("showSuccess", false);
  const json entries = manifest.value("entries", json::array());
  // The count goes into the header alone; the loop below writes what "entries" lists. A manifest
  // can therefore state a count that differs from its entries, and the readers here go by
  // ReadStatus::End, not by the count.
  f.count = manifest.value("count", static_cast<uint16_t>(entries.size()));
  const Header h = Header::make(f);
  out.insert(out.end(), h.raw, h.raw + kHeaderSize);
  for (const auto& e : entries) {
    uint32_t flags = 0;
    if (auto err = parseFlags(e.value("flags", json()), flags); !err.empty()) return err;
    put32(out, flags);
    putText(out, e.value("name", "*"));
    putText(out, e.value("path", ""));
    // An entry without data ends after its path, and its "file", "text" and "pack" are ignored.
    // The readers ask the same function, so both sides agree on where the next entry starts.
    if (!carriesData(flags, (f.mode & kModeUninstaller) != 0)) continue;
    std::vector<uint8_t> content;
    if (e.contains("file")) {
      if (!readFile(rel(e["file"].get<std::string>()), content))
        return "cannot read " + e["file"].get<std::string>();
    } else {
      const std::string text = e.value("text", "");
      content.assign(text.begin(), text.end());
    }
    const std::string packMode = e.value("pack", "lzma");
    if (packMode == "stored") {
      // A packed size of 0 marks stored content. An LZMA entry cannot have it, as its packed size
      // includes the property bytes. The text "hello" is stored as 0, 5 and its five bytes.
      put32(out, 0);
      put32(out, static_cast<uint32_t>(content.size()));
      out.insert(out.end(), content.begin(), content.end());
      continue;
    }
    // The two LZMA modes differ in the end mark alone. Without the mark, a decoder has to know
    // from the sizes where the content stops.
    if (packMode != "lzma" && packMode != "lzma-no-end-mark") return "unknown pack " + packMode;
    std::vector<uint8_t> packed;
    if (auto err = lzmaEncode(content, packMode == "lzma", packed); !err.empty()) return err;
    put32(out, static_cast<uint32_t>(packed.size()));
    put32(out, static_cast<uint32_t>(content.size()));
    out.insert(out.end(), packed.begin(), packed.end());
  }
  return {};
}

int list(const std::vector<uint8_t>& bytes, const ListOptions& options, std::string& out) {
  MemoryFile file(bytes);
  Header h;
  // Lines already added stay in out, so a failed listing still shows the header and entries read
  // before the error line.
  auto fail = [&](const std::string& text) {
    out += json{{"error", text}}.dump() + "\n";
    return 1;
  };
  if (!readHeader(file, h) || !h.magicOk()) return fail(kNoFiles);
  out += json{{"mode", h.mode()},
              {"program", h.program()},
              {"programFolder", h.programFolder()},
              {"version", h.version()},
              {"vendor", h.vendor()},
              {"vendorFolder", h.vendorFolder()},
              {"showSuccess", h.showSuccess()},
              {"count", h.count()}}
             .dump() +
         "\n";
  const std::string install =
      options.installFolder.empty() ? defaultInstallFolder(h, 'C') : options.installFolder;
  const PlaceholderValues values = PlaceholderValues::from(h, install);
  ProcessEnvironment env(options.systemFolder);
  file.seek(kEntriesOffset);
  for (;;) {
    EntryHead e;
    const ReadStatus st = readEntryHead(file, e);
    if (st == ReadStatus::End) return 0;
    if (st == ReadStatus::Corrupt) return fail(kCorruptRead);
    // Set before the line is built and before carriesData is asked, so the listed flags show
    // REMOVE even where the package did not store it.
    if (h.uninstaller()) e.flags |= REMOVE;
    std::string path, name, missing;
    // The path is expanded first, so when both texts would fail, the message is about the path's
    // variable.
    if (expandPlaceholders(e.path(), path, values, env, &missing) < 0 ||
        expandPlaceholders(e.name(), name, values, env, &missing) < 0) {
      char text[kMaxMessage];
      std::snprintf(text, sizeof text, kMissingVariable, missing.c_str());
      return fail(text);
    }
    json line = {{"flags", e.flags},       {"name", e.name()},
                 {"path", e.path()},       {"expandedName", name},
                 {"expandedPath", path}};
    if (carriesData(e.flags, h.uninstaller())) {
      Payload p;
      if (const char* err = readPayload(file, p)) return fail(err);
      line["packedSize"] = p.packedSize;
      line["size"] = p.size;
      line["sha256"] = sha256(p.data.get(), p.size);
    }
    out += line.dump() + "\n";
  }
}

// A package without a good header, or one that is an uninstaller already, is refused before out is
// touched.
std::string uninstaller(const std::vector<uint8_t>& bytes, std::vector<uint8_t>& out) {
  MemoryFile file(bytes);
  Header h;
  if (!readHeader(file, h) || !h.magicOk()) return kNoFiles;
  if (h.uninstaller()) return "the package is an uninstaller";
  MemoryFile result;
  UninstallerWriter writer(result);
  writer.begin(bytes.data(), kImageSize, h);
  const PlaceholderValues values = PlaceholderValues::from(h, defaultInstallFolder(h, 'C'));
  ProcessEnvironment env("C:\\windows\\system32");
  file.seek(kEntriesOffset);
  std::string error;
  for (;;) {
    EntryHead e;
    const ReadStatus st = readEntryHead(file, e);
    if (st == ReadStatus::End) break;
    if (st == ReadStatus::Corrupt) {
      error = kCorruptRead;
      break;
    }
    // Added before the checks below, so an entry whose variable is missing or whose payload is bad
    // is still in the result, while one with a corrupt head is not.
    writer.addEntry(e);
    // The expansions are run for their failure alone: the text is dropped, and the second call
    // reuses the same string.
    std::string expanded, missing;
    if (expandPlaceholders(e.path(), expanded, values, env, &missing) < 0 ||
        expandPlaceholders(e.name(), expanded, values, env, &missing) < 0) {
      char text[kMaxMessage];
      std::snprintf(text, sizeof text, kMissingVariable, missing.c_str());
      error = text;
      break;
    }
    // false, because uninstaller packages were turned away above. The payload is read to reach the
    // next entry and to meet the errors that would end the pass.
    if (carriesData(e.flags, false)) {
      Payload p;
      if (const char* err = readPayload(file, p)) {
        error = err;
        break;
      }
    }
  }
  out = result.bytes();
  return error;
}

}  // namespace setup::pack
