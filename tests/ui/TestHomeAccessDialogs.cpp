/*
 * Drives the folder chooser and the alert through real modal dialogs and checks what they show and
 * what they report back. Each test first hands whenModal a handler, then opens the dialog; the
 * handler gets the modal widget, acts on it and closes it, so the opening call can return. What
 * the handler saw goes into locals captured by reference, which the test compares after that call.
 * The order matters: a handler registered after the call would come too late to close the dialog.
 */
#include "ui/settings/HomeAccessDialogs.h"

#include "common/Modal.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace lumenvane;

class TestHomeAccessDialogs : public QObject {
    Q_OBJECT
private slots:
    void chooserStartsInTheGivenFolderAndExplains() {
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("visible"))));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral(".hidden"))));

        QString seenDirectory, acceptText, message;
        QDir::Filters filter;
        whenModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            // A failing QVERIFY in here returns from the lambda only, not from the test slot; the
            // checks below the call still run.
            QVERIFY(dialog);
            seenDirectory = dialog->directory().absolutePath();
            filter = dialog->filter();
            acceptText = dialog->labelText(QFileDialog::Accept);
            if (auto* label = dialog->findChild<QLabel*>(QStringLiteral("message")))
                message = label->text();
            dialog->selectFile(dir.path());
            auto* buttons = dialog->findChild<QDialogButtonBox*>();
            QVERIFY(buttons);
            QPushButton* accept = buttons->button(QDialogButtonBox::Open);
            QVERIFY(accept);
            QCOMPARE(accept->text(), QStringLiteral("Allow Access"));
            accept->click();
        });
        HomeAccessDialogs dialogs;
        dialogs.setUsePortal(false); // Qt's own chooser, whatever this machine's desktop offers
        std::optional<QString> chosen;
        bool answered = false;
        dialogs.chooseFolder(dir.path(), QStringLiteral("Allow Access"), QStringLiteral("Why"),
                             [&](const std::optional<QString>& folder) {
                                 chosen = folder;
                                 answered = true;
                             });
        QVERIFY(answered);

        QCOMPARE(seenDirectory, dir.path());
        // Leaving Hidden out of the filter is what keeps the .hidden folder made above out of the
        // list.
        QVERIFY(!(filter & QDir::Hidden));
        QCOMPARE(acceptText, QStringLiteral("Allow Access"));
        QCOMPARE(message, QStringLiteral("Why"));
        QVERIFY(chosen);
        QCOMPARE(QDir(*chosen).absolutePath(), dir.path());
    }

    void cancelledChooserGivesNothing() {
        whenModal([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
        HomeAccessDialogs dialogs;
        dialogs.setUsePortal(false);
        // The outer optional tells whether the callback ran at all, the inner one what it was
        // given. A cancel must set the outer and leave the inner empty, so silence and "nothing
        // chosen" cannot be confused.
        std::optional<std::optional<QString>> chosen;
        dialogs.chooseFolder(QDir::tempPath(), QStringLiteral("Allow Access"), QString(),
                             [&](const std::optional<QString>& folder) { chosen = folder; });
        QVERIFY(chosen);
        QCOMPARE(*chosen, std::nullopt);
    }

    void alertShowsTitleAndText() {
        QString text, informative;
        whenModal([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            QVERIFY(box);
            text = box->text();
            informative = box->informativeText();
            box->accept();
        });
        HomeAccessDialogs dialogs;
        dialogs.showAlert(QStringLiteral("Choose your home folder"), QStringLiteral("Details"));
        QCOMPARE(text, QStringLiteral("Choose your home folder"));
        QCOMPARE(informative, QStringLiteral("Details"));
    }
};

QTEST_MAIN(TestHomeAccessDialogs)
#include "TestHomeAccessDialogs.moc"
