#pragma once

#include "model/SettingsTypes.h"
#include "ui/settings/Binding.h"
#include "ui/settings/SettingsRow.h"

class QAbstractButton;

namespace lumenvane {

// A row of the three low-warning colour swatches (orange, amber, red). Clicking a swatch writes its
// colour; the selected one wears a ring and is checked. Each swatch is a button named "Orange",
// "Amber" or "Red".
//
//   group->addRow(new SwatchRow(QStringLiteral("Low color"),
//       bindProperty(settings, &AppSettings::lowColor, &AppSettings::setLowColor, &AppSettings::lowColorChanged)));
class SwatchRow : public SettingsRow {
    Q_OBJECT

public:
    SwatchRow(const QString& label, Binding<LowColor> selection, QWidget* parent = nullptr);

    // In LowColor order.
    QList<QAbstractButton*> swatches() const { return m_swatches; }

    void refresh() override;

private:
    Binding<LowColor> m_selection;
    QList<QAbstractButton*> m_swatches;
};

} // namespace lumenvane
