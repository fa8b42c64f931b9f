#pragma once

#include "ui/components/AppearancePalette.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QString>
#include <QStringList>
#include <QWidget>

// Pictures of views for a person to look at: every view test writes
// build/tests/<area>/<name>-<dark|light>@2x.png through these helpers.
namespace viewsnapshot {

// Gives the widget (and its children) the palette of one appearance.
inline void setAppearance(QWidget* widget, bool dark) {
    widget->setPalette(lumenvane::appearancePalette(dark));
}

// The folder for an area's pictures under build/tests/, made on first use. Test executables live in
// build/tests/ or, for areas with a CMakeLists.txt of their own, one folder deeper. A run with another
// font than Debian's default (LUMENVANE_TEST_FONT, set by CTest) writes into a folder of its own.
inline QString folder(const QString& area) {
    QDir dir(QCoreApplication::applicationDirPath());
    if (dir.dirName() != QStringLiteral("tests"))
        dir.cdUp();
    const QString font = qEnvironmentVariable("LUMENVANE_TEST_FONT");
    const QString path = dir.absoluteFilePath(font.isEmpty() ? area : area + u'/' + font);
    QDir().mkpath(path);
    return path;
}

// The widget drawn at the given scale onto a transparent image, as it is now laid out.
inline QImage render(QWidget* widget, qreal devicePixelRatio = 2) {
    widget->ensurePolished();
    if (widget->layout())
        widget->layout()->activate();
    QImage image((QSizeF(widget->size()) * devicePixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

inline QString path(const QString& area, const QString& name, bool dark, qreal scale = 2) {
    return QStringLiteral("%1/%2-%3@%4x.png").arg(folder(area), name, dark ? "dark" : "light").arg(scale);
}

// Draws the widget at scale 2 and saves it; true when the file was written.
inline bool save(QWidget* widget, const QString& area, const QString& name, bool dark) {
    return render(widget, 2).save(path(area, name, dark));
}

// The texts under `root`, as it is laid out now, that a shown label or button cuts: a one-line label
// or a button narrower than its text, a wrapping label shorter than its lines. Empty when every text
// shows whole.
inline QStringList cutTexts(QWidget* root) {
    QStringList cut;
    for (QLabel* label : root->findChildren<QLabel*>()) {
        if (!label->isVisibleTo(root) || label->text().isEmpty())
            continue;
        const bool whole = label->wordWrap() ? label->height() >= label->heightForWidth(label->width())
                                             : label->width() >= label->sizeHint().width();
        if (!whole)
            cut << label->text();
    }
    for (QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
        if (button->isVisibleTo(root) && !button->text().isEmpty() && button->width() < button->sizeHint().width())
            cut << button->text();
    }
    return cut;
}

// Saves a picture drawn without a widget (a sheet of glyphs), named with the scale it was drawn at.
inline bool save(const QImage& image, const QString& area, const QString& name, bool dark) {
    return image.save(path(area, name, dark, image.devicePixelRatio()));
}

// The device pixels that differ from `background` by more than a trace of antialiasing, as one rectangle;
// empty when nothing was drawn.
inline QRect drawnArea(const QImage& image, const QColor& background = Qt::transparent) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    const QRgb bg = background.rgba();
    const auto differs = [bg](QRgb px) {
        return qAbs(qAlpha(px) - qAlpha(bg)) > 8 || qAbs(qRed(px) - qRed(bg)) > 8 ||
               qAbs(qGreen(px) - qGreen(bg)) > 8 || qAbs(qBlue(px) - qBlue(bg)) > 8;
    };
    QRect area;
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            if (differs(line[x]))
                area |= QRect(x, y, 1, 1);
    }
    return area;
}

} // namespace viewsnapshot
