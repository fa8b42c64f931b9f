/*
 * Hands the clipboard a fresh QMimeData holding just the text; setMimeData() takes ownership, so
 * nothing here deletes it.
 */
#include "ui/settings/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace lumenvane {

void copyPlainText(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear(QClipboard::Clipboard);
    auto* data = new QMimeData;
    data->setText(text);
    clipboard->setMimeData(data, QClipboard::Clipboard);
}

} // namespace lumenvane
