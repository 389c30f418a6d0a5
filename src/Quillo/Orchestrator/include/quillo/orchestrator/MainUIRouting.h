#pragma once
// Opens the main window on a page: brings the application forward and shows
// the page of the route. The application's router implements it; tests record
// the routes. Main thread only.
#include "quillo/app/MainUIRoute.h"

namespace quillo::orchestrator {

class MainUIRouting {
public:
    virtual ~MainUIRouting() = default;
    virtual void open(app::MainUIRoute route) = 0;
};

} // namespace quillo::orchestrator
