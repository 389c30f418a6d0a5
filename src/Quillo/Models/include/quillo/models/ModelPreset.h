#pragma once
// One downloadable on-device model package, as a model card shows it and the
// package installer fetches it.
#include <QUrl>

#include <string>

namespace quillo::models {

struct ModelPreset {
    std::string id;       // the raw value of the variant it belongs to
    std::string title;    // display name on the model card
    std::string subtitle; // short label on the model card
    std::string details;  // one-sentence description
    std::string modelId;  // package folder name under the models root, stem of the archive name
    QUrl downloadURL;     // address of the package archive

    friend bool operator==(const ModelPreset &, const ModelPreset &) = default;
};

} // namespace quillo::models
