#pragma once

#include "ui/settings/Binding.h"
#include "ui/settings/SettingsRow.h"

class QComboBox;

namespace lumenvane {

// A row with a pop-up menu of choices. Choosing an item writes its value; the picker shows the
// title of the option whose value the binding holds, and nothing when no option carries it.
//
//   group->addRow(PopupRow::create<qint64>(QStringLiteral("Low below"), {},
//       bindProperty(settings, &AppSettings::lowThreshold, &AppSettings::setLowThreshold,
//                    &AppSettings::lowThresholdChanged),
//       {{10, QStringLiteral("10%")}, {20, QStringLiteral("20%")}, {30, QStringLiteral("30%")}}));
class PopupRow : public SettingsRow {
    Q_OBJECT

public:
    // By index into `titles`; -1 selects nothing.
    PopupRow(const QString& label, const QString& sub, const QStringList& titles, Binding<int> index,
             QWidget* parent = nullptr);

    template <typename T>
    static PopupRow* create(const QString& label, const QString& sub, Binding<T> selection, Options<T> options,
                            QWidget* parent = nullptr) {
        return new PopupRow(label, sub, optionTitles(options), indexBinding(selection, options), parent);
    }

    QComboBox* picker() const { return m_picker; }
    // The title the picker shows; empty when nothing is chosen.
    QString currentTitle() const;

    void refresh() override;

private:
    Binding<int> m_index;
    QComboBox* m_picker = nullptr;
};

} // namespace lumenvane
