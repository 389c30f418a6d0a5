#pragma once
// The query of a request target as a dictionary. Pure; any thread.
#include <map>
#include <string>
#include <string_view>

namespace quillo::control {

using QueryItems = std::map<std::string, std::string>;

// The text after the first "?", split at "&" (empty pieces dropped). In each
// piece the first non-empty text before an "=" is the key and everything
// after that "=" the value; a piece with no such "=" is a key with empty
// text (leading "=" signs dropped). Key and value are percent-decoded apart;
// one whose encoding is invalid stays as it was, and "+" stays "+". A later
// piece replaces an earlier one with the same key.
QueryItems parseQueryItems(std::string_view target);

} // namespace quillo::control
