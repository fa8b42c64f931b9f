#pragma once

#include "model/Usage.h"

#include <QRectF>
#include <QWidget>

#include <array>
#include <functional>

namespace lumenvane {

class AppSettings;
class PushButton;
class HomeAccess;
class UsageStore;

// The first-run page: which providers to track, one card each with its state and a switch, the
// home-folder grant, and Continue. It keeps no state: every switch goes to the shared settings and
// store, and the page redraws on their changes, on the grant and on the appearance.
class OnboardingView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 460;

    OnboardingView(AppSettings& settings, UsageStore& store, HomeAccess& access, std::function<void()> onContinue,
                   QWidget* parent = nullptr);

    // The card's state line for a provider.
    QString detail(Provider provider) const;
    // The access box's heading: asks for the grant, or confirms it.
    QString accessTitle() const;

    QSize sizeHint() const override { return size(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void relayout();
    void toggle(Provider provider);

    AppSettings& m_settings;
    UsageStore& m_store;
    HomeAccess& m_access;
    std::function<void()> m_onContinue;

    std::array<PushButton*, 2> m_cardButtons{};
    PushButton* m_allowButton = nullptr;
    PushButton* m_continueButton = nullptr;

    // Where each painted part lies, from the last layout.
    std::array<QRectF, 2> m_cards;
    std::array<QRectF, 2> m_cardTexts;
    QRectF m_accessBox;
    qreal m_headerTitleTop = 0;
    qreal m_headerSubtitleTop = 0;
    qreal m_accessTextTop = 0;
    qreal m_footerTop = 0;
    qreal m_footerHeight = 0;
    qreal m_footerTextWidth = 0;
};

} // namespace lumenvane
