#pragma once
// What a tap on the Transcribe page's engine section asks of the engine
// selection model: the engine to choose, the card that expands, and whether a
// tap on the expanded card collapses it. The cloud card and every provider
// row expand the cloud card, whose key is dashscope whichever cloud engine is
// chosen. Pure; any thread.
#include <optional>

#include "quillo/domain/transcribe/EngineType.h"

namespace quillo::mainui::dashboard::pages {

struct TranscribeEngineSelection {
    domain::transcribe::EngineType engine = domain::transcribe::EngineType::dashscope;
    domain::transcribe::EngineType expansionAnchor = domain::transcribe::EngineType::dashscope;
    bool allowsCollapseWhenExpanded = true;

    friend bool operator==(const TranscribeEngineSelection &, const TranscribeEngineSelection &) = default;
};

// The cloud card offers the preferred cloud engine, read at the tap.
TranscribeEngineSelection cloudEngineCardTap(domain::transcribe::EngineType preferredCloudEngine);
TranscribeEngineSelection onDeviceEngineCardTap();
// A provider row keeps the cloud card open; the on-device engine has no row.
std::optional<TranscribeEngineSelection> cloudProviderRowTap(domain::transcribe::EngineType rowEngine);

} // namespace quillo::mainui::dashboard::pages
