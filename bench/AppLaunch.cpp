#include "AppLaunch.h"

#include "BenchSupport.h"
#include "DetailViewController.h"
#include "ForgetApplication.h"
#include "NoteCorpus.h"

#include <Dispatch/Dispatch.h>
#include <Foundation/NSBundle.h>
#include <UIKit/UITableViewAdapter.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPixmap>
#include <QPlainTextEdit>
#include <cstdlib>
#include <map>

namespace {

// The launch cannot be measured without its storyboard chain; nothing else would tell.
template <class T> std::shared_ptr<T> required(std::shared_ptr<T> object, const char* what) {
    if (!object) {
        std::fprintf(stderr, "Launch failed: %s\n", what);
        std::abort();
    }
    return object;
}

} // namespace

void paintNow(QWidget* widget) {
    if (!widget) return;
    // Qt paints when the window system and its own timers say; a frame's work is done here at
    // once instead, so that every sample holds exactly one layout and one paint: the posted
    // events, the item view's pending layout (uniform rows: no row is measured), then the
    // widget painted as it shows, into an image.
    QCoreApplication::sendPostedEvents();
    if (auto* items = qobject_cast<QAbstractItemView*>(widget->parentWidget());
        items && items->viewport() == widget)
        items->doItemsLayout();
    // The image is kept from one paint to the next, as a window keeps its backing store: a new
    // one each time (what grab() makes) put the allocation and the first touch of up to 2 MB of
    // fresh pages into the sample, 15 ms of it at times while the store's texts are folded.
    // The first paint at a size is grab()'s own, in the format it picks for the screen. The
    // images stay to the end of the process: a pixmap must not outlive the application object.
    static auto* canvases = new std::map<std::pair<int, int>, QPixmap>;
    QPixmap& canvas = (*canvases)[{widget->width(), widget->height()}];
    if (canvas.isNull()) {
        canvas = widget->grab();
        return;
    }
    widget->render(&canvas, QPoint(), QRegion(widget->rect()),
                   QWidget::DrawWindowBackground | QWidget::DrawChildren | QWidget::IgnoreMask);
}

LaunchedApp::LaunchedApp(int noteCount) : LaunchedApp(noteCount, QString()) {}

LaunchedApp::LaunchedApp(int noteCount, const QString& copyHome) {
    QString home = generatedStoreHome(noteCount);
    const QString store = generatedStore(noteCount);
    if (!copyHome.isEmpty()) {
        // The generated stores are shared between runs: a run that saves works on its own copy.
        const QString copy = copyHome + store.mid(home.size());
        QDir().mkpath(QFileInfo(copy).path());
        for (const QString& suffix : {QString(), QStringLiteral("-wal")})
            if (QFileInfo::exists(store + suffix)) QFile::copy(store + suffix, copy + suffix);
        home = copyHome;
    }
    qputenv("XDG_DATA_HOME", home.toUtf8());

    const auto start = std::chrono::steady_clock::now();
    UIApplication& application = UIApplication::sharedApplication();
    delegate_ = std::make_shared<AppDelegate>();
    application.setDelegate(delegate_);
    auto storyboard =
        required(UIStoryboard::storyboardWithName(NSBundle::mainBundle().mainStoryboardFile()),
                 "no main storyboard");
    window_ = std::make_shared<UIWindow>();
    window_->setFrame(CGRectMake(0, 0, 1024, 768));
    window_->setRootViewController(
        required(storyboard->instantiateInitialViewController(), "no initial scene"));
    delegate_->setWindow(window_);

    // The delegate opens the store on first use; opening it here first separates the store's part.
    auto storeStart = std::chrono::steady_clock::now();
    required(delegate_->persistentContainer(), "no container");
    times_.storeMs = millisecondsSince(storeStart);
    delegate_->applicationDidFinishLaunchingWithOptions(application, nullptr);

    // The list fetches when its view loads, inside the window's first layout. To time that fetch
    // apart it is made one step early, through the list's own controller, with a search bar that
    // is empty as the list's own is at launch; the view then finds the controller made.
    auto navigation = required(
        objc_cast<UINavigationController>(splitView()->viewControllers().at(0)), "no list column");
    auto list =
        required(objc_cast<MasterViewController>(navigation->topViewController()), "no list");
    list->searchBar = UISearchBar::initWithFrame(CGRectZero);
    storeStart = std::chrono::steady_clock::now();
    list->fetchedResultsController();
    times_.storeMs += millisecondsSince(storeStart);

    window_->makeKeyAndVisible();
    MainQueue::drain();
    times_.rowsFilled = paintList();
    times_.totalMs = millisecondsSince(start);
}

LaunchedApp::~LaunchedApp() {
    forgetLaunchedApplication(delegate_, window_);
}

std::shared_ptr<UISplitViewController> LaunchedApp::splitView() const {
    return objc_cast<UISplitViewController>(window_->rootViewController());
}

std::shared_ptr<DetailViewController> LaunchedApp::editor() const {
    const auto& columns = splitView()->viewControllers();
    if (columns.size() < 2) return nullptr;
    auto navigation = objc_cast<UINavigationController>(columns[1]);
    return navigation ? objc_cast<DetailViewController>(navigation->topViewController()) : nullptr;
}

int LaunchedApp::paintList() const {
    auto tableView = table();
    if (!tableView) return 0;
    paintNow(tableView->itemView()->viewport());
    return static_cast<int>(tableView->adapter().cellsOnScreen().size());
}

bool LaunchedApp::paintEditor() const {
    auto detail = editor();
    auto text = detail ? detail->bodyTextView.lock() : nullptr;
    if (!text) return false;
    paintNow(text->editor()->viewport());
    return true;
}
