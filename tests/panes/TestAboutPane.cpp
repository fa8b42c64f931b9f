/*
 * Lays the About pane out unpadded in a 520 px column and checks its texts, geometry and rendered
 * icon pixels, then clicks the release notes button and the links and compares the recorded URLs.
 * Size, centring and wrapping checks need the shown pane; the clicks do not.
 */
#include "ui/settings/panes/AboutPane.h"

#include "model/AppInfo.h"
#include "model/Links.h"
#include "panes/PaneHost.h"
#include "panes/UrlRecorder.h"
#include "ui/components/Palette.h"
#include "ui/settings/LinkRow.h"
#include "ui/settings/PushButton.h"
#include "ui/settings/ToneLabel.h"
#include "ui/settings/panes/AppIconView.h"

#include <QTest>

using namespace lumenvane;
using paneshost::PaneHost;

class TestAboutPane : public QObject {
    Q_OBJECT
private slots:
    void showsTheApplication() {
        // Adding the pane to the host's layout makes it a child of the host's widget, which
        // deletes it.
        auto* pane = new AboutPane;
        PaneHost host(pane, false);
        QVERIFY(host.show());
        QCOMPARE(pane->icon()->size(), QSize(96, 96));
        QCOMPARE(pane->versionLabel()->text(),
                 QStringLiteral("Version ") + AppInfo::version() + " (" + AppInfo::build() + ")");
        QCOMPARE(pane->versionLabel()->tone(), TextTone::muted);
        // The icon is the application's own, the accent-blue tile of the windows and the taskbar, in
        // either appearance; not the bare glyph in the text colour.
        const QImage light = viewsnapshot::render(pane->icon());
        QCOMPARE(light.size(), QSize(192, 192));
        // At 2x, the 96 px icon point (12, 48) is pixel (24, 96), inside the tile near its left
        // edge; pixel (2, 2) lies in the corner outside it.
        QCOMPARE(light.pixelColor(2 * 12, 2 * 48), Palette(false).blue());
        QCOMPARE(light.pixelColor(2, 2).alpha(), 0);
        viewsnapshot::setAppearance(pane, true);
        QCOMPARE(viewsnapshot::render(pane->icon()), light);
        // Centred in the pane.
        const QRect icon(pane->icon()->mapTo(pane, QPoint()), pane->icon()->size());
        // With a pane 520 px wide the icon spans 212 to 307, so both centres round down to 259.
        QCOMPARE(icon.center().x(), pane->rect().center().x());
        QCOMPARE(icon.top(), 12);
        // The tagline in lines of at most 340 px, none cut off.
        auto* tagline =
            paneshost::findLabel(pane, QStringLiteral("What’s left of your Claude and ChatGPT limits, in the tray."));
        QVERIFY(tagline);
        QVERIFY(tagline->width() <= 340);
        QVERIFY(tagline->height() >= tagline->heightForWidth(tagline->width()));
        QCOMPARE(tagline->mapTo(pane, tagline->rect().center()).x(), pane->rect().center().x());
    }

    void linksOpenTheirPages() {
        UrlRecorder urls;
        AboutPane pane;
        pane.releaseNotesButton()->click();
        QStringList labels;
        for (LinkRow* row : pane.linkRows()) {
            labels << row->label();
            row->button()->click();
        }
        QCOMPARE(labels, QStringList({Links::site().host(), "Acknowledgements", "Terms of use", "Privacy policy"}));
        // The release notes come first because their button is clicked before the loop over the
        // rows.
        QCOMPARE(urls.opened, QList<QUrl>({Links::releaseNotes(), Links::site(), Links::acknowledgements(),
                                           Links::terms(), Links::privacy()}));
    }
};

QTEST_MAIN(TestAboutPane)
#include "TestAboutPane.moc"
