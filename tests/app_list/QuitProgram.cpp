// The whole program, run as a user would, who adds a note, types into it and has the session
// end the program with SIGTERM before any save point of the application's own.
#include "AppDelegate.h"
#include "DetailViewController.h"
#include "MasterViewController.h"
#include "Resources/Resources.h"

#include <Foundation/NSRuntime.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>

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

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    JottaRegisterResources();
    const QString text = application.arguments().value(1);

    QTimer::singleShot(200, [] {
        if (!currentMaster) giveUp("no note list");
        currentMaster->navigationItem()->rightBarButtonItem()->sendAction();
    });
    QTimer::singleShot(800, [text] {
        auto editor = shownEditor();
        if (!editor || !editor->note) giveUp("no editor with the new note");
        auto textView = editor->bodyTextView.lock();
        if (!textView) giveUp("the editor has no text view");
        textView->becomeFirstResponder();
        typeText(textView->editor(), text);
        std::raise(SIGTERM);
    });
    // As the program's own entry does: the module-wide screens outlive Qt, so leave at once.
    const int status = UIApplicationMain(argc, argv, NSString(), NSStringFromClass<AppDelegate>());
    std::fflush(nullptr);
    std::_Exit(status);
}
