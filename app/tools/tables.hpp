#pragma once
// Tables shared by the tool families, built once before any tool runs.
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "base/time.hpp"

namespace re2 {
class RE2;
}

namespace velunor::tools {

// RE2 patterns, used unanchored (PartialMatch / FindAndConsume). Matching is thread-safe.
const re2::RE2& imageTagSourcePattern();  // group 1: an <img> src value without its quotes
const re2::RE2& cssURLPattern();          // group 1: the inside of url(...), quotes included
const re2::RE2& markdownImagePattern();   // group 1: the target of ![...](...)
const re2::RE2& importantLinePattern();   // a command output line worth keeping

// Media kind -> lower-case model id -> the canonical id sent to Google.
using MediaModelAliases = std::map<std::string, std::map<std::string, std::string>>;
const MediaModelAliases& googleMediaModelAliases();

// A release archive captured by a sandbox run, waiting to be published under its receipt.
struct validatedRelease {
  std::string archive;  // path of the archive file
  std::string hash;     // hexadecimal SHA-256 of the archive
  std::string command;
  base::Time expires;
};

// Every access holds `mu`.
struct ValidatedReleases {
  std::mutex mu;
  std::map<std::string, validatedRelease> byReceipt;
};
ValidatedReleases& validatedReleases();

// The clock of the tools; tests replace it before any tool runs.
extern std::function<base::Time()> nowFunc;

}  // namespace velunor::tools
