/*
 * Turns a widget's resize events into calls of an action and drops repeats: a filter object
 * parented to the widget catches each resize and hands the new size to a reporter that remembers
 * the last one.
 */
#include "ui/components/SizeReporter.h"

#include <QEvent>
#include <QObject>
#include <QResizeEvent>
#include <QWidget>

#include <utility>

namespace lumenvane {

SizeReporter::SizeReporter(Action action) : m_action(std::move(action)) {}

void SizeReporter::report(const QSizeF& size) {
    if (m_last && *m_last == size)
        return;
    // Stored before the action runs, so an action that causes another report of the same size ends
    // at the check above.
    m_last = size;
    if (m_action)
        m_action(size);
}

namespace {

// A hidden widget gets its first resize event when it is shown, which is its first layout.
class ResizeWatcher : public QObject {
public:
    ResizeWatcher(QWidget* widget, SizeReporter::Action action) : QObject(widget), m_reporter(std::move(action)) {
        widget->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize && watched == parent())
            m_reporter.report(QSizeF(static_cast<QResizeEvent*>(event)->size()));
        return false;
    }

private:
    SizeReporter m_reporter;
};

} // namespace

QObject* onSizeChange(QWidget* widget, SizeReporter::Action action) {
    return new ResizeWatcher(widget, std::move(action));
}

} // namespace lumenvane
