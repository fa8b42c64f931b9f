#pragma once

#include "ui/menu/MenuActions.h"
#include "ui/menu/MenuLayouts.h"

#include <QWidget>

#include <array>
#include <functional>

namespace lumenvane {

class AppSettings;
class MenuRow;
class UsageStore;

// What the drop-down panel shows: the header with the age of the data, the providers' windows in the
// layout of the current bar style (or the empty state while no provider is on), and the action rows.
// It has the fixed width of its bar style and its natural height, and resizes itself whenever either
// changes, so a window hosting it can follow through onSizeChange. It holds no data: it redraws from
// the store and the settings on each of their changes and acts only through the actions it is given.
class MenuContentView : public QWidget {
    Q_OBJECT
public:
    // Runs fn once, msec from now. The view schedules with single-shot QTimer children of its own
    // unless a test hands in a scheduler it drives itself.
    using Scheduler = std::function<void(int msec, std::function<void()> fn)>;

    // How long "Checked just now" and "Refreshed" stay after a refresh.
    static constexpr int kJustCheckedMs = 2000;

    MenuContentView(UsageStore& store, AppSettings& settings, MenuActions actions, QWidget* parent = nullptr);

    QSize sizeHint() const override;

    // True for two seconds after each change of the store's last check.
    bool justChecked() const { return m_justChecked; }
    void setScheduler(Scheduler scheduler);

    // The content as laid out now (its texts, the layout shown).
    const MenuLayouts& content() const { return m_content; }
    // Refresh, open usage page, settings, quit.
    const std::array<MenuRow*, 4>& footerRows() const { return m_footer; }
    // Shown only in the empty state.
    MenuRow* connectRow() const { return m_connect; }

    // Lays the content out again from the store and the settings; called on each of their changes.
    void rebuild();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void lastCheckChanged();

    UsageStore& m_store;
    AppSettings& m_settings;
    MenuActions m_actions;
    Scheduler m_scheduler;
    MenuLayouts m_content;
    std::array<MenuRow*, 4> m_footer{};
    MenuRow* m_connect = nullptr;
    bool m_justChecked = false;
};

} // namespace lumenvane
