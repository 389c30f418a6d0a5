#pragma once
// Failure texts of the network layer may quote the address they failed on,
// with its user name, password, query or fragment. redactedAddresses() passes
// every address in a text ("scheme://..." up to the next blank or quotation
// mark) through quillo::redactedUrl and keeps the rest of the text as it is.
// Pure; any thread.
#include <string>
#include <string_view>

namespace quillo::control {

// "Error transferring http://u:p@h/v1/models?key=k - server replied: Bad"
//   -> "Error transferring http://h/v1/models - server replied: Bad"
std::string redactedAddresses(std::string_view text);

} // namespace quillo::control
