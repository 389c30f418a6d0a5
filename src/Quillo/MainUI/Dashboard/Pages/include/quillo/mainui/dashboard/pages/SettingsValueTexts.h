#pragma once
// The values the General and Advanced settings tabs show as text. Pure.
#include <QString>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace quillo::mainui::dashboard::pages {

// The speech threshold rounded to whole decibels: -42 gives "-42 dB".
QString vadThresholdText(double decibels);

// The input-device badge: the default input's name, or a plain "none" text
// when the sound server offers no input.
QString inputDeviceBadgeText(const QString &defaultInputDescription);
inline constexpr const char *kNoInputDeviceText = "No Input Device";

// The cache-size value: the byte count for people, "…" while it is measured.
QString cacheSizeText(std::optional<std::uint64_t> bytes);

// The bytes of every regular file under `root`, its sub-folders included;
// links are not followed and entries that cannot be read count nothing. A
// missing root gives 0. Walks the disk: keep it off the main thread.
std::uint64_t folderSizeOnDisk(const std::filesystem::path &root);

} // namespace quillo::mainui::dashboard::pages
