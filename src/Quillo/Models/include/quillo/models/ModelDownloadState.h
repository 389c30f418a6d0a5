#pragma once
// What a model card shows about one variant's package.
#include <string>

namespace quillo::models {

struct ModelDownloadState {
    enum class Kind { downloading, failed, installed, available };

    Kind kind = Kind::available;
    double progress = 0;  // downloading: 0..1
    std::string message;  // failed: shown on the card

    static ModelDownloadState downloading(double progress) { return {Kind::downloading, progress, {}}; }
    static ModelDownloadState failed(std::string message) { return {Kind::failed, 0, std::move(message)}; }
    static ModelDownloadState installed() { return {Kind::installed, 0, {}}; }
    static ModelDownloadState available() { return {Kind::available, 0, {}}; }

    bool isDownloading() const { return kind == Kind::downloading; }

    // By case, then by the case's own value.
    friend bool operator==(const ModelDownloadState &a, const ModelDownloadState &b)
    {
        if (a.kind != b.kind)
            return false;
        if (a.kind == Kind::downloading)
            return a.progress == b.progress;
        if (a.kind == Kind::failed)
            return a.message == b.message;
        return true;
    }
};

} // namespace quillo::models
