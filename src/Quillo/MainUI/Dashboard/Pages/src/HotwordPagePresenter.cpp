/*
 * Links the hotword page to its editor view model: it moves text between that model and the
 * clipboard and keeps a label with the term count. The label is recomputed when the hotword lines
 * change or another view model is set.
 */
#include "quillo/mainui/dashboard/pages/HotwordPagePresenter.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "quillo/mainui/dashboard/pages/HotwordPageTexts.h"

namespace quillo::mainui::dashboard::pages {

HotwordPagePresenter::HotwordPagePresenter(QObject *parent)
    : QObject(parent)
{
    // Gives the label its text for an empty list before any view model is set.
    recomputeTermCount();
}

void HotwordPagePresenter::setViewModelObject(QObject *model)
{
    auto *hotwords = qobject_cast<viewmodels::HotwordEditorViewModel *>(model);
    if (hotwords == m_model.data())
        return;
    // Otherwise the old view model's edits would still recompute the label.
    QObject::disconnect(m_linesConnection);
    m_model = hotwords;
    if (hotwords)
        m_linesConnection = connect(hotwords, &viewmodels::HotwordEditorViewModel::hotwordLinesChanged, this,
                                    &HotwordPagePresenter::recomputeTermCount);
    Q_EMIT viewModelChanged();
    recomputeTermCount();
}

void HotwordPagePresenter::importFromClipboard()
{
    if (!m_model)
        return;
    // The overload takes the subtype by reference and may write to it, so it has to be a variable.
    QString subtype = QStringLiteral("plain");
    // Empty when the clipboard holds no plain text.
    const QString text = QGuiApplication::clipboard()->text(subtype, QClipboard::Clipboard);
    m_model->importHotwords(text);
}

void HotwordPagePresenter::exportToClipboard()
{
    if (!m_model)
        return;
    const QString text = m_model->exportHotwordsText();
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear(QClipboard::Clipboard);
    auto *data = new QMimeData;
    data->setText(text);
    // The clipboard takes ownership of data, which must not be deleted here.
    clipboard->setMimeData(data, QClipboard::Clipboard);
}

void HotwordPagePresenter::recomputeTermCount()
{
    const QString label = QString::fromStdString(pages::termCountLabel(m_model ? m_model->hotwordLines() : std::string()));
    // Compares the label, not the lines: an edit inside a term that leaves the label the same
    // sends no signal.
    if (label == m_termCountLabel)
        return;
    m_termCountLabel = label;
    Q_EMIT termCountLabelChanged();
}

} // namespace quillo::mainui::dashboard::pages
