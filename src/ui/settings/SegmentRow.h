#pragma once

#include "ui/settings/Binding.h"
#include "ui/settings/SettingsRow.h"

namespace lumenvane {

class SegmentedControl;

// A row with a segmented control, one segment per option. Clicking a segment writes its value; the
// segment whose value the binding holds is shown selected, none when no option carries it.
//
//   group->addRow(SegmentRow::create<BarNumber>(QStringLiteral("Number"), {},
//       bindProperty(settings, &AppSettings::barNumber, &AppSettings::setBarNumber,
//                    &AppSettings::barNumberChanged),
//       {{BarNumber::fiveHour, QStringLiteral("5-hour")}, ...}));
class SegmentRow : public SettingsRow {
    Q_OBJECT

public:
    SegmentRow(const QString& label, const QString& sub, const QStringList& titles, Binding<int> index,
               QWidget* parent = nullptr);

    template <typename T>
    static SegmentRow* create(const QString& label, const QString& sub, Binding<T> selection, Options<T> options,
                              QWidget* parent = nullptr) {
        return new SegmentRow(label, sub, optionTitles(options), indexBinding(selection, options), parent);
    }

    SegmentedControl* control() const { return m_control; }

    void refresh() override;

private:
    Binding<int> m_index;
    SegmentedControl* m_control = nullptr;
};

} // namespace lumenvane
