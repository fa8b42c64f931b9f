#pragma once

#include <QSizeF>

#include <functional>
#include <optional>

class QObject;
class QWidget;

namespace lumenvane {

// Passes a size on to an action the first time it is reported and then only when it changes, so a
// window that follows its content is resized once per real change and not on every layout pass.
class SizeReporter {
public:
    using Action = std::function<void(QSizeF)>;

    explicit SizeReporter(Action action);

    void report(const QSizeF& size);
    std::optional<QSizeF> last() const { return m_last; }

private:
    Action m_action;
    std::optional<QSizeF> m_last;
};

// Reports the widget's size (in device-independent pixels) at its first layout and each time it
// changes, on the widget's thread. The returned watcher is a child of the widget; delete it to stop.
QObject* onSizeChange(QWidget* widget, SizeReporter::Action action);

} // namespace lumenvane
