#pragma once
// What the cloud-token store is doing right now.
namespace quillo::app {

enum class CloudAccessActivity {
    idle,          // nothing
    bootstrapping, // the first provisioning is running
    renewing,      // a refresh of the tokens is running
};

} // namespace quillo::app
