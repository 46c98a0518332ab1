#pragma once
// The link that ties this computer to an account on the upstream hosted site.
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velunor::appauth {

// "<base>/connect?name=<host name>&key=<public key line, unpadded URL-safe base64>&launch=true".
// The base is used as given. Fails only when the public key cannot be read
// ("failed to get public key: …", the cause kept).
base::Result<std::string> BuildConnectURL(std::string_view baseURL);

// The link for a given host name and public key line.
std::string connectURL(std::string_view baseURL, std::string_view hostName, std::string_view publicKey);

}  // namespace velunor::appauth
