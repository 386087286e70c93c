// A tiny application for the tests of a real run: it prints each thing the platform tells it,
// one per line, and quits by the road named on its command line once it is active.
#include <Dispatch/Dispatch.h>
#include <Foundation/NSBundle.h>
#include <UIKit/UIKit.h>

#include <QApplication>
#include <QCoreApplication>
#include <QTest>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

const char* road = "";

void say(const char* what) {
    std::printf("%s\n", what);
    std::fflush(stdout);
}

// Sockets of this process that a program it starts would inherit.
int inheritableSockets() {
    int count = 0;
    DIR* fds = opendir("/proc/self/fd");
    if (!fds) return -1;
    while (const dirent* entry = readdir(fds)) {
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] == '.' || fd == dirfd(fds)) continue;
        struct stat info {};
        if (fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode) && !(fcntl(fd, F_GETFD) & FD_CLOEXEC))
            ++count;
    }
    closedir(fds);
    return count;
}

class ProbeScreen : public UIViewController {
public:
    void viewDidLoad() override { say("viewDidLoad"); }
    void viewDidAppear(bool) override { say("viewDidAppear"); }
};

class ProbeDelegate : public UIResponder, public UIApplicationDelegate {
public:
    bool applicationDidFinishLaunchingWithOptions(UIApplication&, const NSDictionary*) override {
        say("didFinishLaunching");
        return true;
    }
    void applicationWillResignActive(UIApplication&) override { say("willResignActive"); }
    void applicationDidEnterBackground(UIApplication&) override {
        say("didEnterBackground");
        if (std::strcmp(road, "minimise") == 0 && !restored_) {
            restored_ = true;
            DispatchQueue::main().async([this] { window_->widget()->showNormal(); });
        }
    }
    void applicationWillEnterForeground(UIApplication&) override { say("willEnterForeground"); }
    void applicationDidBecomeActive(UIApplication&) override {
        say("didBecomeActive");
        if (std::strcmp(road, "close") == 0)
            DispatchQueue::main().async([this] { window_->widget()->close(); });
        if (std::strcmp(road, "ctrl-q") == 0)
            DispatchQueue::main().async([this] {
                // As when the user presses the keys in the focused window.
                QApplication::setActiveWindow(window_->widget());
                QTest::keyClick(window_->widget(), Qt::Key_Q, Qt::ControlModifier);
            });
        if (std::strcmp(road, "minimise") == 0)
            DispatchQueue::main().async([this] {
                if (restored_)
                    UIApplication::sharedApplication().terminate(0);
                else
                    window_->widget()->showMinimized();
            });
        if (std::strcmp(road, "terminate") == 0)
            DispatchQueue::main().async([] { UIApplication::sharedApplication().terminate(0); });
        if (std::strcmp(road, "descriptors") == 0)
            DispatchQueue::main().async([] {
                std::printf("inheritable sockets %d\n", inheritableSockets());
                UIApplication::sharedApplication().terminate(0);
            });
        if (std::strcmp(road, "signal-flood") == 0)
            DispatchQueue::main().async([] {
                // Far more signals than the event loop is given the time to read: the handler's
                // writes start to fail.
                for (int i = 0; i < 100000; ++i)
                    std::raise(SIGTERM);
                errno = ERANGE;
                std::raise(SIGTERM);
                say(errno == ERANGE ? "errno kept" : "errno changed");
            });
    }
    void applicationWillTerminate(UIApplication&) override { say("willTerminate"); }
    std::shared_ptr<UIWindow> window() const override { return window_; }
    void setWindow(std::shared_ptr<UIWindow> window) override { window_ = std::move(window); }

private:
    std::shared_ptr<UIWindow> window_;
    bool restored_ = false;
};
NS_REGISTER_CLASS(ProbeDelegate);

} // namespace

int main(int argc, char** argv) {
    if (argc > 1) road = argv[1];
    NSBundle::mainBundle().setName(QStringLiteral("Probe"));
    NSBundle::mainBundle().setBundleIdentifier(QStringLiteral("org.example.Probe"));
    UIStoryboard::registerStoryboard(QStringLiteral("Main"), [](UIStoryboard& board) {
        board.addScene(QStringLiteral("Screen"),
                       [](UIStoryboard&) { return std::make_shared<ProbeScreen>(); });
        board.setInitialScene(QStringLiteral("Screen"));
    });
    const int status = UIApplicationMain(argc, argv, QString(), NSStringFromClass<ProbeDelegate>());
    // A second quit signal, come while the first quit ends the process.
    if (std::strcmp(road, "late-signal") == 0) std::raise(SIGTERM);
    std::printf("exit %d\n", status);
    return status;
}
