#pragma once
// The tone in which the account page shows the cloud engine's status.
namespace quillo::app {

enum class CloudStatusTone { neutral, warning, danger, success };

} // namespace quillo::app
