// The hotword document: read, replaced whole, imported into, exported.
#include "quillo/control/ControlRouter.h"

#include <QByteArrayView>
#include <QtGlobal>

#include "quillo/control/HotwordImport.h"
#include "quillo/domain/Hotword/HotwordTermUtilities.h"
#include "quillo/hotword/HotwordStore.h"

namespace quillo::control {

// The domain encoder yields JSON text, which is parsed back into a value so that the reply is
// written by ControlResponse::json like the others.
QCoro::Task<ControlResponse> ControlRouter::getHotwords()
{
    const auto document = co_await m_hotwordStore.load();
    if (!document)
        co_return ControlResponse::error("Failed to load hotwords: " + document.error().description(), 500);
    // Exceptions are switched off for this parse; a failure shows up as a discarded value, which
    // is tested next.
    const auto value = nlohmann::json::parse(domain::encodeHotwordDocument(*document), nullptr, false);
    if (value.is_discarded())
        co_return ControlResponse::error("Failed to load hotwords: the hotword list could not be encoded.", 500);
    co_return ControlResponse::json(value);
}

QCoro::Task<ControlResponse> ControlRouter::updateHotwords(Body body)
{
    // The encoding is checked before the decoder sees the text. The view only borrows the body's
    // bytes, so nothing is copied for the check.
    if (!body || !QByteArrayView(body->data(), static_cast<qsizetype>(body->size())).isValidUtf8())
        co_return ControlResponse::error("Invalid JSON body", 400);
    auto document = domain::decodeHotwordDocument(*body);
    if (!document)
        co_return ControlResponse::error("Invalid hotword payload: " + document.error().message(), 400);
    // The decoded document is saved as it stands, without loading the present one. A failed save
    // is answered with 400, like a decoding error.
    const auto saved = co_await m_hotwordStore.save(std::move(*document));
    if (!saved)
        co_return ControlResponse::error("Invalid hotword payload: " + saved.error().description(), 400);
    co_return ControlResponse::ok();
}

QCoro::Task<ControlResponse> ControlRouter::importHotwords(Body body)
{
    if (!body || body->empty())
        co_return ControlResponse::error("Import body is empty", 400);
    // The terms are worked out before the store is touched, so a body with no usable line changes
    // nothing.
    const auto terms = domain::HotwordTermUtilities::lines(hotwordImportText(*body));
    if (terms.empty())
        co_return ControlResponse::error("No valid hotword lines found", 400);

    // One store call from load to save, so nothing written in between is
    // lost. The change is a named local: GCC 12 mishandles lambda temporaries
    // inside a co_await expression.
    hotword::HotwordStore::Change change = [terms](domain::HotwordDocument document) {
        // The lambda holds its own copy of the terms, since the outer list is read again for the
        // reply after the change has been moved away.
        return withImportedTerms(std::move(document), terms);
    };
    auto modified = m_hotwordStore.modify(std::move(change));
    const auto saved = co_await std::move(modified);
    if (!saved)
        co_return ControlResponse::error("Failed to import hotwords: " + saved.error().description(), 500);
    const auto *group = importGroup(*saved);
    // The assertion disappears in builds with QT_NO_DEBUG, so the reply below still copes with a
    // null group by giving an empty name.
    Q_ASSERT(group);
    // The count is that of the terms read from the body, not of what changed in the store.
    co_return ControlResponse::json(
        {{"imported", terms.size()}, {"group", group ? group->name : std::string()}});
}

QCoro::Task<ControlResponse> ControlRouter::exportHotwords()
{
    const auto terms = co_await m_hotwordStore.enabledTerms();
    if (!terms)
        co_return ControlResponse::error("Failed to export hotwords: " + terms.error().description(), 500);
    std::string text;
    // The newline goes between terms and not after the last: "a" and "b" give "a\nb", and an empty
    // list gives an empty body.
    for (std::size_t i = 0; i < terms->size(); ++i) {
        if (i > 0)
            text += '\n';
        text += (*terms)[i];
    }
    co_return ControlResponse{200, std::move(text), "text/plain; charset=utf-8"};
}

} // namespace quillo::control
