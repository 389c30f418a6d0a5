#include "quillo/update/Updater.h"

namespace quillo::update {

Updater::Updater(UpdaterUserDriver &driver, UpdaterDelegate &delegate) : m_driver(driver), m_delegate(delegate) {}

Updater::~Updater() = default;

Result<void, std::string> Updater::start()
{
    return tl::unexpected<std::string>("No update feed is configured.");
}

void Updater::checkForUpdates() {}

} // namespace quillo::update
