#pragma once
// Where the authentication and backend settings are looked up: the process
// environment, then the application's information file. Tests pass their own.
#include "quillo/bridge/XdgPaths.h"
#include "quillo/reporting/ReportingOptions.h"

namespace quillo::auth {

struct ConfigSources {
    paths::EnvLookup env;
    reporting::ApplicationInfo info;

    // The live environment (read at every lookup) and the information file
    // shipped beside the executable.
    static ConfigSources process();
};

} // namespace quillo::auth
