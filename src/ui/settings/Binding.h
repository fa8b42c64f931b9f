#pragma once

#include <QMetaObject>
#include <QObject>

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>

namespace lumenvane {

// How a row reads and writes the value it shows, and learns that it changed elsewhere. Rows call
// `get` whenever they redraw, `set` on a user action only, and `watch(row, redraw)` once, so the
// connection ends with the row. A binding without `watch` is redrawn by its pane calling refresh().
template <typename T> struct Binding {
    std::function<T()> get;
    std::function<void(const T&)> set;
    std::function<void(QObject* context, std::function<void()> redraw)> watch;
};

// Ties a row to its binding: redraws the row when the value changes elsewhere and draws it once now.
// The returned action is for the user's pick: it writes the value through `set` and redraws, since
// the model may keep another value than the one picked.
template <typename T>
std::function<void(const T&)> tieRow(const Binding<T>& binding, QObject* row, std::function<void()> redraw) {
    if (binding.watch)
        binding.watch(row, redraw);
    redraw();
    return [set = binding.set, redraw](const T& value) {
        if (set)
            set(value);
        redraw();
    };
}

// A binding to a property of a QObject with a getter, a setter and a change signal, for example
//   bindProperty(settings, &AppSettings::showInDock, &AppSettings::setShowInDock,
//                &AppSettings::showInDockChanged)
template <typename T, typename Obj, typename Setter, typename Signal>
Binding<T> bindProperty(Obj& object, T (Obj::*getter)() const, Setter setter, Signal changed) {
    Obj* obj = &object;
    return Binding<T>{
        [obj, getter] { return (obj->*getter)(); },
        [obj, setter](const T& value) { (obj->*setter)(value); },
        [obj, changed](QObject* context, std::function<void()> redraw) {
            QObject::connect(obj, changed, context, [redraw] { redraw(); });
        },
    };
}

// A list of choices for a picker: each value with its title, in the order offered.
template <typename T> using Options = QList<std::pair<T, QString>>;

template <typename T> QStringList optionTitles(const Options<T>& options) {
    QStringList titles;
    for (const auto& option : options)
        titles.append(option.second);
    return titles;
}

// The selection as the index of the option carrying it: -1 when no option carries the value.
template <typename T> Binding<int> indexBinding(Binding<T> selection, Options<T> options) {
    return Binding<int>{
        [selection, options] {
            const T value = selection.get();
            for (int i = 0; i < options.size(); ++i) {
                if (options.at(i).first == value)
                    return i;
            }
            return -1;
        },
        [selection, options](const int& index) {
            if (index >= 0 && index < options.size())
                selection.set(options.at(index).first);
        },
        selection.watch,
    };
}

} // namespace lumenvane
