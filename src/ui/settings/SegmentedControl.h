#pragma once

#include <QStringList>
#include <QWidget>

class QAbstractButton;

namespace lumenvane {

// A row of segments, one per title, at most one of them selected (-1: none). Each segment is a
// checkable button named by its title; clicking one emits segmentClicked(index) and leaves the
// selection to the owner (setSelectedIndex).
class SegmentedControl : public QWidget {
    Q_OBJECT

public:
    explicit SegmentedControl(const QStringList& titles, QWidget* parent = nullptr);

    int selectedIndex() const { return m_selected; }
    void setSelectedIndex(int index);
    QList<QAbstractButton*> segments() const { return m_segments; }

signals:
    void segmentClicked(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QList<QAbstractButton*> m_segments;
    int m_selected = -1;
};

} // namespace lumenvane
