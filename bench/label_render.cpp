// Time to lay out and paint the tray label in every bar style at device pixel ratio 2, the way
// the tray icon's image is made on every store tick and setting change.
#include "model/SettingsTypes.h"
#include "ui/components/AccountBadge.h"
#include "ui/components/BatteryGlyph.h"
#include "ui/components/Shapes.h"
#include "ui/label/LabelDrawing.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstdio>
#include <functional>
#include <utility>

using namespace lumenvane;

namespace {

LimitWindow win(qint64 remaining, const QDateTime& now, qint64 resetsIn) {
    return LimitWindow{remaining, now.addSecs(resetsIn), std::nullopt};
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    constexpr int kRuns = 1000;
    constexpr qreal kRatio = 2;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    ProviderUsage claude(now);
    claude.fiveHour = win(42, now, 2 * 3600);
    claude.weekly = win(80, now, 3 * 86400);
    ProviderUsage chatgpt(now);
    chatgpt.fiveHour = win(12, now, 1800);
    chatgpt.weekly = win(64, now, 5 * 86400);

    // "first" is one render with nothing drawn before (the gauges rasterised from their shapes);
    // "us/render" the mean of the runs that follow, which copy the gauges from the shape cache.
    std::printf("%-10s %10s %12s\n", "style", "first", "us/render");
    for (BarStyle style : allBarStyles()) {
        LabelDrawing content;
        // One provider with data and one without, so that the dimmed layer is part of the cost.
        content.entries = {{Provider::claude, claude}, {Provider::chatgpt, std::nullopt}};
        content.style = style;
        content.now = now;
        content.settings.barShowUntil = true;
        content.scheme = LabelScheme::of(true);
        if (style == BarStyle::tight || style == BarStyle::glyph)
            content.entries[1].usage = chatgpt;

        const auto render = [&] {
            const LabelNode drawing = content.layout();
            const QSizeF size = drawing.size();
            QImage image(int(std::ceil(size.width() * kRatio)), int(std::ceil(size.height() * kRatio)),
                         QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(kRatio);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            drawing.paint(painter);
        };
        QElapsedTimer timer;
        timer.start();
        render();
        const double first = double(timer.nsecsElapsed()) / 1000.0;
        timer.restart();
        for (int i = 0; i < kRuns; ++i)
            render();
        const double micros = double(timer.nsecsElapsed()) / 1000.0 / kRuns;
        std::printf("%-10s %10.1f %12.1f\n", qPrintable(rawValue(style)), first, micros);
    }

    // What a cache miss costs: the rounded shapes drawn straight into a 2x image, as they are on the
    // first render of each value, at a new sub-pixel position and in the settings previews.
    std::printf("\n%-24s %12s\n", "shape at 2x, uncached", "us/draw");
    QImage canvas(int(80 * kRatio), int(40 * kRatio), QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(kRatio);
    const QColor ink(255, 255, 255, 217);
    const std::pair<const char*, std::function<void(QPainter&)>> shapes[] = {
        {"badge 15 (cut-out)",
         [&](QPainter& p) {
             AccountBadge{Provider::claude, 15, 4, 9, true}.paint(p, QRectF(2, 2, 15, 15), ink);
         }},
        {"battery",
         [&](QPainter& p) {
             BatteryGlyph{42, QColor(255, 159, 10)}.paint(p, QRectF(2, 2, 24.5, 11), ink);
         }},
        {"highlight fill r5", [&](QPainter& p) { p.fillPath(Shapes::roundedRect(QRectF(2, 2, 70, 24), 5), ink); }},
        {"capsule outline", [&](QPainter& p) { Shapes::strokeInside(p, QRectF(2, 2, 70, 22), 11, 1.2, ink); }},
    };
    for (const auto& [name, draw] : shapes) {
        canvas.fill(Qt::transparent);
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::Antialiasing);
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < kRuns; ++i)
            draw(painter);
        std::printf("%-24s %12.1f\n", name, double(timer.nsecsElapsed()) / 1000.0 / kRuns);
    }
    return 0;
}
