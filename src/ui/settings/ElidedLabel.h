#pragma once

#include <QLabel>

namespace lumenvane {

// A one-line label that shortens its text in the middle with an ellipsis when it is narrower than the
// text, and can be selected for copying. Its natural width is the whole text's.
class ElidedLabel : public QLabel {
    Q_OBJECT

public:
    explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);

    QString fullText() const { return m_full; }
    void setFullText(const QString& text);
    bool isElided() const { return text() != m_full; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void elide();

    QString m_full;
};

} // namespace lumenvane
