#pragma once

#include <QString>
#include <QWidget>

class QVBoxLayout;

namespace lumenvane {

class ToneLabel;

// A titled group of settings rows: the title (13 px semibold), a rounded box holding the rows with a
// hair-line between each two, and a wrapping note (11 px, muted) under it. An empty title or note is
// left out, and so is its 7 px gap. Hiding or showing a row keeps the lines between rows only.
//
//   auto* group = new SettingsGroup(QStringLiteral("Startup"));
//   group->addRow(new ToggleRow(QStringLiteral("Open at login"), {}, binding));
//   group->setNote(error);    // at any time; empty hides it
class SettingsGroup : public QWidget {
    Q_OBJECT

public:
    explicit SettingsGroup(const QString& title = {}, const QString& note = {}, QWidget* parent = nullptr);

    QString title() const;
    void setTitle(const QString& title);
    QString note() const;
    void setNote(const QString& note);

    // Appends a row (any widget; a SettingsRow gets its separator managed) and takes ownership.
    void addRow(QWidget* row);
    // The same, giving the row back typed.
    template <typename Row> Row* add(Row* row) {
        addRow(row);
        return row;
    }
    // The rows in order, shown or hidden. Hide a row rather than delete it.
    QList<QWidget*> rows() const;

    ToneLabel* titleWidget() const { return m_title; }
    ToneLabel* noteWidget() const { return m_note; }
    QWidget* box() const { return m_box; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateSeparators();

    ToneLabel* m_title = nullptr;
    ToneLabel* m_note = nullptr;
    QWidget* m_box = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
};

} // namespace lumenvane
