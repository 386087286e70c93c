// The application: its states, its way out, and a real run in its own process.
#include "TestSupport.h"
#include "UIKitTestSupport.h"

#include <QInputMethod>
#include <QProcess>
#include <csignal>
#include <gtest/gtest.h>

namespace {

class RecordingDelegate : public UIApplicationDelegate {
public:
    void applicationWillResignActive(UIApplication&) override { log.push_back("willResignActive"); }
    void applicationDidEnterBackground(UIApplication&) override {
        log.push_back("didEnterBackground");
    }
    void applicationWillEnterForeground(UIApplication&) override {
        log.push_back("willEnterForeground");
    }
    void applicationDidBecomeActive(UIApplication&) override { log.push_back("didBecomeActive"); }
    void applicationWillTerminate(UIApplication&) override { log.push_back("willTerminate"); }
    std::shared_ptr<UIWindow> window() const override { return nullptr; }
    void setWindow(std::shared_ptr<UIWindow>) override {}
    Log log;
};

} // namespace

TEST(UIApplicationTest, StateChangesPassThroughEachStepInOrder) {
    struct Case {
        UIApplicationState from, to;
        Log calls;
    };
    using S = UIApplicationState;
    const std::vector<Case> cases = {
        {S::Inactive, S::Active, {"didBecomeActive"}},
        {S::Active, S::Inactive, {"willResignActive"}},
        {S::Active, S::Background, {"willResignActive", "didEnterBackground"}},
        {S::Background, S::Active, {"willEnterForeground", "didBecomeActive"}},
        {S::Background, S::Inactive, {"willEnterForeground"}},
        {S::Active, S::Active, {}},
    };
    for (const auto& c : cases) {
        UIApplication app;
        auto delegate = std::make_shared<RecordingDelegate>();
        app.transitionTo(c.from);
        app.setDelegate(delegate);
        app.transitionTo(c.to);
        EXPECT_EQ(delegate->log, c.calls) << int(c.from) << " to " << int(c.to);
        EXPECT_EQ(app.applicationState(), c.to);
    }
}

TEST(UIApplicationTest, TerminatingResignsActiveFirstAndHappensOnce) {
    UIApplication app;
    auto delegate = std::make_shared<RecordingDelegate>();
    app.transitionTo(UIApplicationState::Active);
    app.setDelegate(delegate);
    app.terminate(0);
    app.terminate(0);
    app.transitionTo(UIApplicationState::Active);
    EXPECT_EQ(delegate->log, (Log{"willResignActive", "didEnterBackground", "willTerminate"}));
}

TEST(UIApplicationTest, OpenURLHandsTheAddressOnAndReportsOnTheMainQueue) {
    UIApplication app;
    QUrl opened;
    app.urlOpener = [&](const QUrl& url) {
        opened = url;
        return true;
    };
    std::optional<bool> result;
    app.openURL(QUrl(QStringLiteral("https://example.org/dev")), {}, [&](bool ok) { result = ok; });
    EXPECT_EQ(opened, QUrl(QStringLiteral("https://example.org/dev")));
    EXPECT_FALSE(result.has_value());
    MainQueue::drain();
    EXPECT_EQ(result, std::optional<bool>(true));
}

TEST(UIApplicationTest, TheDesktopIsAPadWithTheScreensBounds) {
    EXPECT_EQ(UIDevice::currentDevice().userInterfaceIdiom(), UIUserInterfaceIdiom::Pad);
    auto& screen = UIScreen::mainScreen();
    EXPECT_GT(screen.bounds().width(), 0);
    screen.boundsOverride = CGRectMake(0, 0, 1024, 768);
    EXPECT_EQ(screen.bounds(), CGRectMake(0, 0, 1024, 768));
    screen.boundsOverride.reset();
}

TEST(UIKeyboardTest, AHiddenKeyboardEndsAtTheScreensBottomEdge) {
    UIScreen::mainScreen().boundsOverride = CGRectMake(0, 0, 1024, 768);
    std::vector<NSString> names;
    std::optional<CGRect> endFrame;
    auto observer = std::make_shared<int>(0);
    for (const auto& name : {UIKeyboardWillChangeFrameNotification, UIKeyboardDidShowNotification,
                             UIKeyboardDidHideNotification}) {
        NSNotificationCenter::defaultCenter().addObserver(
            observer,
            [&](const NSNotification& note) {
                names.push_back(note.name);
                if (note.name != UIKeyboardWillChangeFrameNotification || !note.userInfo) return;
                auto value = objc_cast<NSValue>(note.userInfo->at(UIKeyboardFrameEndUserInfoKey));
                if (value) endFrame = value->CGRectValue();
            },
            name);
    }
    UIKeyboardStartObservingInputMethod();
    emit QGuiApplication::inputMethod()->visibleChanged();
    EXPECT_EQ(names, (std::vector<NSString>{UIKeyboardWillChangeFrameNotification,
                                            UIKeyboardDidHideNotification}));
    EXPECT_EQ(endFrame, std::optional<CGRect>(CGRectMake(0, 768, 1024, 0)));
    NSNotificationCenter::defaultCenter().removeObserver(observer.get());
    UIScreen::mainScreen().boundsOverride.reset();
}

// A real run of UIApplicationMain in its own process, quit by each road the desktop offers.
class ApplicationRunTest : public ::testing::Test {
protected:
    static void start(QProcess& process, const QString& road) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(UIKIT_APP_PROBE), {road});
        ASSERT_TRUE(process.waitForStarted(10000));
    }
    static void waitForLine(QProcess& process, QByteArray& output, const QByteArray& line) {
        while (!output.contains(line + '\n')) {
            if (!process.waitForReadyRead(10000)) break;
            output += process.readAllStandardOutput();
        }
        ASSERT_TRUE(output.contains(line + '\n')) << output.constData();
    }
    static QList<QByteArray> finish(QProcess& process, QByteArray& output) {
        EXPECT_TRUE(process.waitForFinished(10000));
        output += process.readAllStandardOutput();
        return output.trimmed().split('\n');
    }
};

TEST_F(ApplicationRunTest, EveryRoadOutResignsActiveSavesAndExitsCleanly) {
    struct Road {
        QString name;
        int signal; // 0: the probe takes the road itself
    };
    const std::vector<Road> roads = {
        {QStringLiteral("SIGTERM"), SIGTERM}, {QStringLiteral("SIGINT"), SIGINT},
        {QStringLiteral("SIGHUP"), SIGHUP},   {QStringLiteral("close"), 0},
        {QStringLiteral("ctrl-q"), 0},        {QStringLiteral("terminate"), 0},
    };
    const QList<QByteArray> expected = {
        "didFinishLaunching", "viewDidLoad",        "viewDidAppear", "didBecomeActive",
        "willResignActive",   "didEnterBackground", "willTerminate", "exit 0"};
    for (const auto& road : roads) {
        QProcess process;
        QByteArray output;
        start(process, road.name);
        waitForLine(process, output, "didBecomeActive");
        if (road.signal) ::kill(pid_t(process.processId()), road.signal);
        const auto lines = finish(process, output);
        EXPECT_EQ(lines, expected) << road.name.toStdString();
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << road.name.toStdString();
        EXPECT_EQ(process.exitCode(), 0) << road.name.toStdString();
    }
}

// A quit signal during the quit, after it, or a flood of them, keeps the one orderly quit and
// its status: the process never ends by the signal. The handler leaves errno as it found it,
// also when its write fails.
TEST_F(ApplicationRunTest, MoreQuitSignalsKeepTheOneOrderlyQuit) {
    struct Case {
        QString road;
        std::optional<QByteArray> extraLine; // printed before the quit
        bool signalsFromOutside;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("stay"), std::nullopt, true},
        {QStringLiteral("late-signal"), std::nullopt, true},
        {QStringLiteral("signal-flood"), QByteArray("errno kept"), false},
    };
    for (const auto& c : cases) {
        QProcess process;
        QByteArray output;
        start(process, c.road);
        waitForLine(process, output, "didBecomeActive");
        if (c.signalsFromOutside) {
            ::kill(pid_t(process.processId()), SIGTERM);
            ::kill(pid_t(process.processId()), SIGTERM);
        }
        QList<QByteArray> expected = {"didFinishLaunching", "viewDidLoad", "viewDidAppear",
                                      "didBecomeActive"};
        if (c.extraLine) expected << *c.extraLine;
        expected << "willResignActive"
                 << "didEnterBackground"
                 << "willTerminate"
                 << "exit 0";
        const auto lines = finish(process, output);
        EXPECT_EQ(lines, expected) << c.road.toStdString();
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << c.road.toStdString();
        EXPECT_EQ(process.exitCode(), 0) << c.road.toStdString();
    }
}

// Programs the application starts (the mail program, the desktop's opener) get none of its
// sockets.
TEST_F(ApplicationRunTest, StartedProgramsInheritNoSocket) {
    QProcess process;
    QByteArray output;
    start(process, QStringLiteral("descriptors"));
    const auto lines = finish(process, output);
    EXPECT_TRUE(lines.contains("inheritable sockets 0")) << output.constData();
    EXPECT_EQ(process.exitCode(), 0);
}

TEST_F(ApplicationRunTest, MinimisingGoesToTheBackgroundAndRestoringComesBackActive) {
    QProcess process;
    QByteArray output;
    start(process, QStringLiteral("minimise"));
    const auto lines = finish(process, output);
    const QList<QByteArray> expected = {
        "didFinishLaunching", "viewDidLoad",        "viewDidAppear",       "didBecomeActive",
        "willResignActive",   "didEnterBackground", "willEnterForeground", "didBecomeActive",
        "willResignActive",   "didEnterBackground", "willTerminate",       "exit 0"};
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(process.exitCode(), 0);
}

TEST_F(ApplicationRunTest, ASecondInstanceRefusesToStartWhileTheFirstRuns) {
    QProcess first;
    QByteArray output;
    start(first, QStringLiteral("stay"));
    waitForLine(first, output, "didBecomeActive");

    QProcess second;
    start(second, QStringLiteral("stay"));
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_TRUE(second.readAllStandardError().contains("Probe is already running.\n"));
    EXPECT_FALSE(second.readAllStandardOutput().contains("didFinishLaunching"));

    ::kill(pid_t(first.processId()), SIGTERM);
    finish(first, output);
    EXPECT_EQ(first.exitCode(), 0);

    QProcess third;
    QByteArray thirdOutput;
    start(third, QStringLiteral("terminate"));
    const auto lines = finish(third, thirdOutput);
    EXPECT_EQ(third.exitCode(), 0) << "the lock is free again once the first has quit";
}
