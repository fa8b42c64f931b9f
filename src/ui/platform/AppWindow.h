#pragma once

#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

namespace lumenvane {

class Defaults;

// A window of the application: a top-level of fixed size that follows its content's size, can be
// minimised but not resized or maximised, and is moved by dragging its background. Closing only hides
// it, so the next open shows the same window. It is centred when built; once told to remember it, its
// position is kept in the defaults and a saved position replaces the centred one.
class AppWindow : public QWidget {
    Q_OBJECT
public:
    // Takes over `content`.
    AppWindow(QWidget* content, const QString& title, QWidget* parent = nullptr);

    QWidget* content() const { return m_content; }

    // Restores the position saved under `name` (when it is still on a screen) and saves later moves there.
    void rememberPosition(Defaults& defaults, const QString& name);
    QString positionKey() const { return m_positionKey; }

    // In the taskbar and pager, or kept out of both; applies at once, also while the window is open.
    void setListedInTaskbar(bool listed);
    bool isListedInTaskbar() const { return m_listed; }
    // Whether a dialog over `widget` is to be listed: as the application window holding it is; listed
    // when no such window holds it.
    static bool listedLike(const QWidget* widget);

    // Shows the window (restored when minimised), raises it and gives it the keyboard focus.
    void bringToFront();

    // Centres the window on the screen under the pointer.
    void centre();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void savePosition();

    QWidget* m_content;
    QPointer<Defaults> m_defaults;
    QString m_positionKey;
    bool m_listed = true;
    // Where the left button went down on the background, until the drag starts or the button is up.
    std::optional<QPoint> m_pressedAt;
};

} // namespace lumenvane
