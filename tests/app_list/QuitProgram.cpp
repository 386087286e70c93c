// The whole program, run as a user would, who adds a note, types into it and has the session
// end the program with SIGTERM before any save point of the application's own; or, with the
// store refusing every write (as a full disk does), quits by SIGTERM or by Ctrl+Q, answering
// "Quit Anyway".
// Usage: jotta_quit_program <text> [sigterm | refused-sigterm | refused-ctrlq]
#include "AppDelegate.h"
#include "DetailViewController.h"
#include "MasterViewController.h"
#include "Resources/Resources.h"

#include <Foundation/NSRuntime.h>

#include <Foundation/NSBundle.h>

#include <QApplication>
#include <QDir>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sqlite3.h>

namespace {

[[noreturn]] void giveUp(const char* why) {
    std::fprintf(stderr, "quit program: %s\n", why);
    std::_Exit(3);
}

std::shared_ptr<DetailViewController> shownEditor() {
    auto delegate = UIApplication::sharedApplication().delegate();
    auto split = delegate
                     ? objc_cast<UISplitViewController>(delegate->window()->rootViewController())
                     : nullptr;
    if (!split || split->viewControllers().size() < 2) return nullptr;
    auto navigation = objc_cast<UINavigationController>(split->viewControllers()[1]);
    return navigation ? objc_cast<DetailViewController>(navigation->topViewController()) : nullptr;
}

// Key presses as a keyboard sends them, also for letters beyond ASCII.
void typeText(QWidget* widget, const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() < 0x80)
            QTest::keyClick(widget, c.toLatin1());
        else
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

void refuseEveryWrite() {
    const QString path = QDir(NSBundle::mainBundle().dataDirectory()).filePath("Jotta.sqlite");
    sqlite3* db = nullptr;
    const bool refused =
        sqlite3_open(path.toUtf8().constData(), &db) == SQLITE_OK &&
        sqlite3_exec(db,
                     "CREATE TRIGGER refuse BEFORE INSERT ON \"Note\" BEGIN SELECT "
                     "RAISE(ABORT, 'database or disk is full'); END",
                     nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    if (!refused) giveUp("the store cannot be made to refuse");
}

void quitAnywayByCtrlQ() {
    auto& application = UIApplication::sharedApplication();
    if (application.terminateAtUserRequest()) giveUp("Ctrl+Q quit without asking");
    auto alert =
        objc_cast<UIAlertController>(application.delegate()->window()->topmostViewController());
    if (!alert) giveUp("Ctrl+Q asked nothing");
    alert->tapActionWithTitle(QStringLiteral("Quit Anyway"));
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    JottaRegisterResources();
    const QString text = application.arguments().value(1);
    const QString mode = application.arguments().value(2, QStringLiteral("sigterm"));

    QTimer::singleShot(200, [] {
        if (!currentMaster) giveUp("no note list");
        currentMaster->navigationItem()->rightBarButtonItem()->sendAction();
    });
    QTimer::singleShot(800, [text, mode] {
        if (mode.startsWith(QLatin1String("refused"))) refuseEveryWrite();
        auto editor = shownEditor();
        if (!editor || !editor->note) giveUp("no editor with the new note");
        auto textView = editor->bodyTextView.lock();
        if (!textView) giveUp("the editor has no text view");
        textView->becomeFirstResponder();
        typeText(textView->editor(), text);
        if (mode.endsWith(QLatin1String("ctrlq")))
            quitAnywayByCtrlQ();
        else
            std::raise(SIGTERM);
    });
    // As the program's own entry does: the module-wide screens outlive Qt, so leave at once.
    const int status = UIApplicationMain(argc, argv, NSString(), NSStringFromClass<AppDelegate>());
    std::fflush(nullptr);
    std::_Exit(exitStatusAfterRun(status));
}
