#pragma once

#include <QString>
#include <QWidget>

class QHBoxLayout;
class QVBoxLayout;

namespace lumenvane {

class ToneLabel;

// One row of a settings group: a hair-line on top, then an optional account badge, the label with
// an optional wrapping sub text, and a trailing control at its natural size, vertically centred, at
// least 38 px high. The ready-made rows (ToggleRow, ValueRow, ...) build on it; a pane uses it
// directly for a row with its own trailing controls:
//
//   auto* row = new SettingsRow(QStringLiteral("Port"), QStringLiteral("Between 1024 and 65535."));
//   row->setTrailing(fieldAndButton);
//   group->addRow(row);
//
// `mono` "C" or "G" shows Claude's or ChatGPT's badge; any other text shows none. The group decides
// whether the hair-line shows (not above its first row). setFaded() disables the row and draws it at
// 40 % opacity, its controls and texts otherwise as when enabled; plain setEnabled(false) only makes
// its control inactive.
//
// For screen readers the row is named by its label and described by its value (if it shows one)
// and its sub text; the control a row is about (a toggle, a picker) is named by the label and
// described by the sub text.
class SettingsRow : public QWidget {
    Q_OBJECT

public:
    explicit SettingsRow(const QString& label, const QString& sub = {}, const QString& mono = {},
                         QWidget* trailing = nullptr, QWidget* parent = nullptr);

    QString label() const;
    void setLabel(const QString& label);
    QString sub() const;
    void setSub(const QString& sub);
    QString mono() const { return m_mono; }
    void setMono(const QString& mono);
    // Whether a badge is shown (mono is exactly "C" or "G").
    bool hasBadge() const;

    QWidget* trailing() const { return m_trailing; }
    // Replaces the trailing view (the old one is deleted); the row takes ownership.
    void setTrailing(QWidget* trailing);

    bool separatorVisible() const { return m_separator; }
    void setSeparatorVisible(bool visible);

    bool isFaded() const { return m_faded; }
    void setFaded(bool faded);
    // Whether `widget` shows its disabled look: it is disabled, and not only because a faded row holds
    // it (the row's opacity is then the whole look, so nothing fades twice).
    static bool drawsDisabled(const QWidget* widget);

    // The control named by the row's label and described by its sub text.
    void setDescribedControl(QWidget* control);

    ToneLabel* labelWidget() const { return m_label; }
    ToneLabel* subWidget() const { return m_sub; }

    // A row redraws what it shows from its binding; the base row shows fixed texts.
    virtual void refresh() {}

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

    QHBoxLayout* rowLayout() const { return m_layout; }
    // The value the row shows, read before the sub text.
    void setAccessibleValue(const QString& value);

private:
    void updateMargins();
    void updateAccessibleTexts();

    QHBoxLayout* m_layout = nullptr;
    QWidget* m_badge = nullptr;
    QWidget* m_column = nullptr;
    ToneLabel* m_label = nullptr;
    ToneLabel* m_sub = nullptr;
    QWidget* m_trailing = nullptr;
    QWidget* m_described = nullptr;
    QString m_accessibleValue;
    QString m_mono;
    bool m_separator = true;
    bool m_faded = false;
};

} // namespace lumenvane
