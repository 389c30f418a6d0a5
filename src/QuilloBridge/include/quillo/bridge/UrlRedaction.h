#pragma once
// Addresses that reach a message (a log line, an error shown to the user) must
// not carry credentials. redactedUrl() removes the user-info ("user:pass@")
// and everything from the first '?' or '#' (query and fragment, where tokens
// and keys travel). It works on any text, parsable as a URL or not, so it is
// safe to call on what the user typed into a settings field.
#include <string>
#include <string_view>

namespace quillo {

// "wss://user:secret@host:443/v1/realtime?api_key=k#x" -> "wss://host:443/v1/realtime"
std::string redactedUrl(std::string_view url);

} // namespace quillo
