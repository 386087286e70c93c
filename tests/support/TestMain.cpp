// The test programs' main: one QApplication on the offscreen platform, and a fresh temporary
// home for every test, so that no test touches a real user's notes or preferences.
#include "TestSupport.h"

#include <Dispatch/Dispatch.h>
#include <Foundation/Clock.h>
#include <Foundation/NSBundle.h>
#include <Foundation/NSUserDefaults.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace {

class FreshHome : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override {
        // A death test run in a program of its own (the thread-safe style) works in the home of
        // the test that started it, which looks at what it left there.
        if (!GTEST_FLAG_GET(internal_run_death_test).empty()) return resetState();
        home_ = std::make_unique<QTemporaryDir>();
        const QString root = home_->path();
        for (const char* sub : {"config", "data", "runtime", "tmp"})
            QDir(root).mkpath(QLatin1String(sub));
        QFile::setPermissions(root + "/runtime",
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("HOME", root.toUtf8());
        qputenv("XDG_CONFIG_HOME", (root + "/config").toUtf8());
        qputenv("XDG_DATA_HOME", (root + "/data").toUtf8());
        // The application looks for its recovery files in the temporary folder too.
        savedTemp_ = qgetenv("TMPDIR");
        qputenv("TMPDIR", (root + "/tmp").toUtf8());
        if (qEnvironmentVariableIsEmpty("JOTTA_KEEP_RUNTIME_DIR"))
            qputenv("XDG_RUNTIME_DIR", (root + "/runtime").toUtf8());
        resetState();
    }
    static void resetState() {
        NSUserDefaults::resetStandardUserDefaults();
        MainQueue::discardAll();
        MainQueue::setManual(true);
        Clock::setCurrent(std::make_shared<ManualClock>());
    }
    void OnTestEnd(const ::testing::TestInfo&) override {
        MainQueue::discardAll();
        Clock::setCurrent(nullptr);
        NSUserDefaults::resetStandardUserDefaults();
        if (savedTemp_.isNull()) {
            qunsetenv("TMPDIR");
        } else {
            qputenv("TMPDIR", savedTemp_);
        }
        home_.reset();
    }

private:
    std::unique_ptr<QTemporaryDir> home_;
    QByteArray savedTemp_;
};

} // namespace

ManualClock& testClock() {
    return dynamic_cast<ManualClock&>(Clock::current());
}

int main(int argc, char** argv) {
    // Test discovery runs the program at build time, where there is no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Outside the private-bus wrapper, no test may reach the user's keyring or the machine's
    // fingerprint reader: without a session bus the keychain keeps its items in a file.
    if (qEnvironmentVariableIsEmpty("JOTTA_PRIVATE_BUS")) {
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/jotta-test-system-bus");
    }
    // The platform has no name of its own; the application's tests name it as the program does.
    NSBundle::mainBundle().setName(QStringLiteral("PlatformTests"));
    NSBundle::mainBundle().setBundleIdentifier(QStringLiteral("org.example.PlatformTests"));
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshHome);
    return RUN_ALL_TESTS();
}
