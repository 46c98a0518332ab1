#pragma once
// The process environment as the program's configuration: isolation from a separately installed
// upstream runner, the product data directory, the runner's address and the models folder.
// Nothing is cached; every call reads the environment as it is at that moment.
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "envconfig/url.hpp"

namespace velunor::envconfig {

// The upstream hosted service's domain: given alone as TARNIK_HOST it means https on port 443.
inline constexpr std::string_view kHostedServiceDomain = "tarnik.com";

// Rewrites the process environment so that this program, its runner and every child see one
// consistent set of variables: product variables ("VELUNOR_", any letter case, folded onto the
// upper-case name) are mirrored as "TARNIK_" twins, the user's own "TARNIK_" values are dropped
// (a former TARNIK_HOST is kept as VELUNOR_EXTERNAL_TARNIK_HOST), and the runner's host, models
// folder and library path get their defaults. Call once, first thing, before other threads exist;
// `executablePath` may be empty when unknown. A second call is harmless.
void ConfigureVelunorEnvironment(std::string_view executablePath);

// "<local application-data folder>/Velunor AI"; ~/.velunor when there is no such folder;
// the relative ".velunor" when the home folder is unknown too.
std::string VelunorDataDir();

// VELUNOR_ISOLATED_RUNTIME is exactly "1".
bool VelunorIsolated();

// Whether the absolute `path` lies inside (or is) `root`, compared lexically after cleaning and
// case-sensitively (POSIX file systems). A relative root or path never passes.
bool VelunorRuntimePathAllowed(std::string_view root, std::string_view path);

// Whether `path` belongs to a separately installed upstream runner: any ".tarnik" element (any
// letter case), or inside <app data>/Programs/Tarnik or /opt/Tarnik.
bool IsExternalTarnikDataPath(std::string_view path);

// Where a separately installed upstream runner listens (VELUNOR_EXTERNAL_TARNIK_HOST), port 11434
// added when missing; http://127.0.0.1:11434 for anything unusable.
URL ExternalTarnikHost();

// Where the runner listens, from TARNIK_HOST (http://127.0.0.1:11434 when unset). An invalid port
// is logged as a warning and replaced by the scheme's default.
URL Host();

// The parse behind Host(), of a value already read through Var (the runner reads VELUNOR_HOST first).
URL ParseHost(std::string_view value);

// Host() with an unspecified bind address (0.0.0.0, ::) replaced by the loopback address, for dialling.
URL ConnectableHost();

// The models folder: TARNIK_MODELS through Var when non-empty, else ~/.tarnik/models. Fails (NotFound)
// only when neither is available, which cannot happen after ConfigureVelunorEnvironment.
base::Result<std::string> Models();

// The variable's value trimmed, then stripped of every leading and trailing '"' and '\'' character.
std::string Var(std::string_view name);

}  // namespace velunor::envconfig
