#pragma once

#include "ui/settings/PaneContext.h"
#include "ui/settings/SettingsPane.h"

#include <QWidget>

class QAbstractButton;
class QScrollArea;
class QVBoxLayout;

namespace lumenvane {

class SettingsNav;
class ToneLabel;

// The content of the settings window, 720 x 620: the sidebar of the eight panes, and the selected
// pane under its title, in a vertical scroll area (About without one). It follows nav.selection and
// builds the selected pane anew each time it changes; choosing the pane already shown changes nothing.
class SettingsView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 720;
    static constexpr int kHeight = 620;
    static constexpr int kSidebarWidth = 200;

    SettingsView(SettingsNav& nav, const PaneContext& context, QWidget* parent = nullptr);

    // The view of the shown pane (its object name is the pane's raw value).
    QWidget* paneWidget() const { return m_pane; }
    // The scroll area around the pane; none for About.
    QScrollArea* scrollArea() const { return m_scroll; }
    QAbstractButton* sidebarButton(SettingsPane pane) const;
    QString headerText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void showPane(SettingsPane pane);

    SettingsNav& m_nav;
    PaneContext m_context;
    QList<QAbstractButton*> m_rows;
    ToneLabel* m_header = nullptr;
    QVBoxLayout* m_detail = nullptr;
    QWidget* m_content = nullptr;
    QWidget* m_pane = nullptr;
    QScrollArea* m_scroll = nullptr;
    SettingsPane m_shown = SettingsPane::general;
};

} // namespace lumenvane
