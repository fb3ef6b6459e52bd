// RunWizardApp for Qt: without a display the window is drawn off screen, so
// command-line runs and tests need no screen.
#include "gui/WizardView.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QDir>
#include <QAbstractButton>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "gui/qt/MessageBox.h"
#include "gui/qt/WizardWindow.h"
#include "platform/Paths.h"
#include "wizard/FormORVSetup.h"

namespace orv {
namespace {

QFont WizardFont() {
    QFont font;
    font.setFamilies({"Tahoma", "Liberation Sans", "DejaVu Sans"});
    font.setPixelSize(11);
    return font;
}

// Walks the pages as a user would and saves each one as pageN.png in dir:
// welcome, choice, install, update, uninstall (never shown in a real run),
// confirmation, progress after the install task has run, final page. Each
// step runs from the message loop so the window has settled in between.
void TakeScreenshots(WizardWindow& window, TfrmORVSetup& form, const QString& dir) {
    QDir().mkpath(dir);
    auto shot = [&window, dir](int n) {
        window.SyncAll();
        QApplication::processEvents();
        const QString file = QString("%1/page%2.png").arg(dir).arg(n);
        if (!window.grab().save(file)) std::fprintf(stderr, "orvsetup: cannot write %s\n", qPrintable(file));
    };
    auto next = [&window] {
        if (auto* button = window.findChild<QPushButton*>("NextButton")) button->click();
    };
    auto steps = std::make_shared<std::vector<std::function<void()>>>(std::vector<std::function<void()>>{
        [=] {
            shot(1);
            next();
        },
        [=, &window] {
            if (auto* install = window.findChild<QAbstractButton*>("RadioInstall")) install->click();
            shot(2);
            next();
        },
        [=, &form] {
            shot(3);
            // The update page as it looks with the update from a file chosen.
            form.ShowPage(kPageUpdate);
            form.rbUpdateFromFile->checked = true;
            form.UpdateFromClick();
        },
        [=, &form] {
            shot(4);
            form.rbUpdateFromFile->checked = false;
            form.ShowPage(kPageUninstall);
        },
        [=, &form] {
            shot(5);
            form.state.mode = SetupMode::Install;
            form.ShowPage(kPageInstall);
            next();
        },
        [=] {
            shot(6);
            next();
        },
        [=] {
            shot(7);
            next();
        },
        [=, &form] {
            shot(8);
            form.Close();
        },
    });
    auto index = std::make_shared<std::size_t>(0);
    auto run = std::make_shared<std::function<void()>>();
    *run = [steps, index, run, &window] {
        if (*index >= steps->size()) return;
        window.Dispatch((*steps)[(*index)++]);
        QTimer::singleShot(50, &window, *run);
    };
    QTimer::singleShot(200, &window, *run);
}

}  // namespace

ExitCode RunWizardApp(int& argc, char** argv, TaskServices services, const RunChoice& run) {
    if (IsHeadless()) {
        const QByteArray platformName = qgetenv("QT_QPA_PLATFORM");
        if (platformName != "offscreen" && platformName != "minimal") qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName("orvsetup");
    // No application display name: window systems append it to every window
    // title, and the message boxes must read "Попередження" alone. The
    // wizard's window carries the application title as its own caption.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setFont(WizardFont());
    // Qt's own dialogs (the folder and file choosers) speak the wizard's
    // language too; without the translation files they stay in English.
    QTranslator qtTexts;
    if (qtTexts.load(QLocale(QLocale::Ukrainian), "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTexts);

    WizardWindow window;
    TfrmORVSetup form(window, services, run);
    window.Attach(form);
    window.Start();

    const QString screenshots = qEnvironmentVariable("ORVSETUP_SCREENSHOTS");
    if (!screenshots.isEmpty()) TakeScreenshots(window, form, screenshots);

    QApplication::exec();
    return form.Outcome();
}

}  // namespace orv
