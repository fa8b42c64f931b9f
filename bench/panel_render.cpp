// Time to lay the drop-down panel's content out again and paint it at device pixel ratio 2 after a
// store change, in each of its five layouts with two providers, and the time of its first build.
#include "Targets.h"
#include "model/AppSettings.h"
#include "model/UsageNotifications.h"
#include "model/UsageStore.h"
#include "platform/Defaults.h"
#include "ui/label/LabelDrawing.h"
#include "ui/menu/MenuContentView.h"
#include "ui/menu/MenuLayouts.h"
#include "support/ManualClock.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <time.h>

using namespace lumenvane;

namespace {

UsageUpdate update(Provider p, qint64 fiveHour, qint64 weekly, const QDateTime& now, const char* plan) {
    UsageUpdate u;
    u.provider = p;
    u.plan = QString::fromLatin1(plan);
    u.windows[LimitKind::fiveHour] = LimitWindow{fiveHour, now.addSecs(2 * 3600 + 300), std::nullopt};
    u.windows[LimitKind::weekly] = LimitWindow{weekly, now.addSecs(3 * 86400), std::nullopt};
    u.observedAt = now;
    return u;
}

// The calling thread's own CPU time in milliseconds: it leaves out the moments other processes had its core.
double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const int kRuns = qEnvironmentVariableIntValue("RUNS") ? qEnvironmentVariableIntValue("RUNS") : 500;
    QTemporaryDir dir;
    Defaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    ManualClock clock;
    AppSettings settings(defaults, clock);
    SilentUsageNotifications notes;
    UsageStore store(settings, notes, defaults, clock);
    store.timer().stop();
    settings.setEnabled(Provider::claude, true);
    settings.setEnabled(Provider::chatgpt, true);

    // "first" builds the view and paints it once, in wall time and in the main thread's own CPU time (which
    // the target is judged on: on a busy machine other processes take the core for part of the wall time); "median" and
    // "max" lay the content out again after a store change and paint all of it at 2x, rows included; "layout" is the
    // layout alone and "paint" a repaint of unchanged content.
    std::printf("%-10s %12s %12s %12s %12s %12s %12s\n", "layout", "first ms", "first cpu", "median us", "max us",
                "layout us", "paint us");
    const std::pair<const char*, BarStyle> layouts[] = {{"classic", BarStyle::classic},
                                                        {"ring", BarStyle::ring},
                                                        {"table", BarStyle::tight},
                                                        {"battery", BarStyle::battery},
                                                        {"tiles", BarStyle::stacked}};
    // By the time the panel is first built the application has drawn its tray label, so the
    // font database and the label's fonts are loaded; loading them is the process's cost, not the panel's.
    // So are the panel's own fonts, which the application loads once its tray is up.
    MenuLayouts::loadFonts();
    {
        QImage warm(16, 16, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&warm);
        painter.setFont(LabelDrawing::font());
        painter.drawText(QPointF(0, 12), QStringLiteral("42%"));
        painter.setFont(LabelDrawing::letterFont());
        painter.drawText(QPointF(0, 12), LabelDrawing::letter(Provider::claude));
    }

    bool met = true;
    for (const auto& [name, style] : layouts) {
        settings.setBarStyle(style);
        clock.advance(1);
        store.ingest({update(Provider::claude, 42, 80, clock.now(), "Max"),
                      update(Provider::chatgpt, 64, 35, clock.now(), "Plus")});

        QElapsedTimer timer;
        timer.start();
        const double cpuStart = threadCpuMs();
        MenuContentView view(store, settings, {});
        QImage image(view.size() * 2, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(2);
        image.fill(Qt::transparent);
        view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        const double first = double(timer.nsecsElapsed()) / 1e6;
        const double firstCpu = threadCpuMs() - cpuStart;

        std::vector<double> samples, layoutOnly, paintOnly;
        samples.reserve(kRuns);
        for (int i = 0; i < kRuns; ++i) {
            // What the store announces in use: every other change is its tick (the countdowns
            // move), the others a new observation with one window down by a point. The store's own
            // work (merging, saving its snapshot) is not the panel's, so the change is made untimed
            // and the timed part is what the view does on it: lay out again and paint.
            if (i % 2 == 0) {
                clock.advance(20);
                store.tick();
            } else {
                const qint64 used = (i / 2) % 40;
                store.ingest({update(Provider::claude, 90 - used, 80, clock.now(), "Max"),
                              update(Provider::chatgpt, 64, 35, clock.now(), "Plus")});
            }
            timer.restart();
            view.rebuild();
            image.fill(Qt::transparent);
            view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
            samples.push_back(double(timer.nsecsElapsed()) / 1e3);
            timer.restart();
            const MenuLayouts content = MenuLayouts::build(store, settings, false, false);
            layoutOnly.push_back(double(timer.nsecsElapsed()) / 1e3);
            timer.restart();
            view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
            paintOnly.push_back(double(timer.nsecsElapsed()) / 1e3);
        }
        std::sort(layoutOnly.begin(), layoutOnly.end());
        std::sort(paintOnly.begin(), paintOnly.end());
        std::sort(samples.begin(), samples.end());
        met = met && firstCpu < 20 && samples[samples.size() / 2] < 1000;
        std::printf("%-10s %12.2f %12.2f %12.1f %12.1f %12.1f %12.1f\n", name, first, firstCpu,
                    samples[samples.size() / 2], samples.back(), layoutOnly[layoutOnly.size() / 2],
                    paintOnly[paintOnly.size() / 2]);
    }
    std::printf("targets: first build under 20 ms of CPU, median under 1000 us: %s\n", bench::verdict(met));
    return bench::result();
}
