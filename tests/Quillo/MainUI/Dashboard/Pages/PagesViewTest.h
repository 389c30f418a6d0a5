#pragma once
// The fixture of a test of one of the dashboard's page views: a view test
// (quillo::testing::views::ViewTest) with the pages' C++ types registered.
#include "quillo/mainui/dashboard/pages/PagesQmlTypes.h"
#include "quillo/testing/ViewTest.h"

namespace quillo::mainui::dashboard::pages {

class PagesViewTest : public quillo::testing::views::ViewTest {
protected:
    void registerTypes() override { registerPagesQmlTypes(); }
};

} // namespace quillo::mainui::dashboard::pages
