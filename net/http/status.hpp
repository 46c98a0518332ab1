#pragma once
// HTTP status codes and their standard reason phrases.
#include <string>
#include <string_view>

namespace velunor::http {

// The standard reason phrase of a code ("Not Found" for 404); empty for an unknown code.
std::string_view statusText(int code);
// Code and reason phrase as a response's status reads: "404 Not Found" ("599 status code 599" when unknown).
std::string statusString(int code);

}  // namespace velunor::http
