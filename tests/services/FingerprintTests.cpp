// Fingerprint checks against a stand-in fprintd (fprintd_template.py) on the private bus of
// run-on-private-bus.sh, which serves as the system bus.
#include "TestSupport.h"

#include <LocalAuthentication/LocalAuthentication.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>
#include <mutex>

namespace {

const QString kService = QStringLiteral("net.reactivated.Fprint");
const QString kDevice = QStringLiteral("/net/reactivated/Fprint/Device/0");
const QString kHooks = QStringLiteral("net.reactivated.Fprint.TestHooks");
const char* const kReason = "Unlock and access your notes.";

// What came back through evaluatePolicy's reply; the reply arrives on another thread, so every
// read takes the lock too.
class Answer {
public:
    struct Seen {
        int count = 0;
        bool success = false;
        NSInteger code = 0;
        bool onMainThread = false;
    };

    LAContext::Reply reply() {
        return [this](bool ok, std::shared_ptr<NSError> error) {
            std::lock_guard lock(mutex_);
            ++seen_.count;
            seen_.success = ok;
            seen_.code = error ? error->code() : 0;
            seen_.onMainThread = DispatchQueue::isMainThread();
        };
    }
    Seen seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    int answers() { return seen().count; }
    void reset() {
        std::lock_guard lock(mutex_);
        seen_ = {};
    }

private:
    std::mutex mutex_;
    Seen seen_;
};

class Fingerprint : public ::testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariable("JOTTA_PRIVATE_BUS") != "1")
            GTEST_SKIP() << "needs the private system bus of run-on-private-bus.sh";
        window_ = std::make_unique<QWidget>();
        window_->resize(400, 600);
        window_->show();
        QApplication::setActiveWindow(window_.get());
    }

    void TearDown() override {
        if (fprintd_) {
            fprintd_->terminate();
            fprintd_->waitForFinished(5000);
            EXPECT_TRUE(QTest::qWaitFor(
                [] { return !bus().interface()->isServiceRegistered(kService).value(); }, 5000));
        }
    }

    static QDBusConnection bus() { return QDBusConnection::systemBus(); }

    void startFprintd(const QByteArray& parameters) {
        fprintd_ = std::make_unique<QProcess>();
        fprintd_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(fprintd_.get(), &QProcess::readyReadStandardOutput,
                         [this] { fprintdLog_ += fprintd_->readAllStandardOutput(); });
        fprintd_->start(QStringLiteral("/usr/bin/python3"),
                        {"-m", "dbusmock", "--template", JOTTA_FPRINTD_TEMPLATE, "-p",
                         QString::fromUtf8(parameters)});
        ASSERT_TRUE(QTest::qWaitFor(
            [] { return bus().interface()->isServiceRegistered(kService).value(); }, 10000))
            << "the stand-in fprintd did not come up";
    }

    uint callCount(const QString& method) {
        QDBusMessage ask =
            QDBusMessage::createMethodCall(kService, kDevice, kHooks, QStringLiteral("CallCount"));
        ask << method;
        return bus().call(ask).arguments().value(0).toUInt();
    }

    void emitVerifyStatus(const QString& result, bool done) {
        QDBusMessage emitStatus = QDBusMessage::createMethodCall(
            kService, kDevice, kHooks, QStringLiteral("EmitVerifyStatus"));
        emitStatus << result << done;
        ASSERT_EQ(bus().call(emitStatus).type(), QDBusMessage::ReplyMessage);
    }

    // Starts a check and waits until the reader is verifying.
    void startVerifying() {
        const uint starts = callCount("VerifyStart");
        LAContext().evaluatePolicy(LAPolicy::DeviceOwnerAuthenticationWithBiometrics, kReason,
                                   answer_.reply());
        ASSERT_TRUE(QTest::qWaitFor([&] { return callCount("VerifyStart") == starts + 1; }, 5000));
    }

    // Lets everything the reader sent so far reach the check: a bus round trip, then the events.
    void settle() {
        callCount("Claim");
        QCoreApplication::processEvents();
    }

    bool waitForAnswer() {
        return QTest::qWaitFor([&] { return answer_.answers() > 0; }, 5000);
    }

    // After an answer: the reader is stopped and released, the prompt gone, and no second answer.
    void expectCleanEnd() {
        EXPECT_TRUE(QTest::qWaitFor([&] { return callCount("Release") == 1; }, 5000));
        EXPECT_EQ(callCount("VerifyStop"), 1u);
        EXPECT_TRUE(QTest::qWaitFor([&] { return prompt() == nullptr; }, 5000));
        settle();
        EXPECT_EQ(answer_.answers(), 1);
        EXPECT_FALSE(answer_.seen().onMainThread);
    }

    QWidget* prompt() const {
        return window_->findChild<QWidget*>(QStringLiteral("FingerprintPrompt"));
    }

    std::unique_ptr<QWidget> window_;
    std::unique_ptr<QProcess> fprintd_;
    QByteArray fprintdLog_;
    Answer answer_;
};

} // namespace

TEST_F(Fingerprint, WithoutTheServiceNothingCanBeEvaluated) {
    std::shared_ptr<NSError> error;
    EXPECT_FALSE(
        LAContext().canEvaluatePolicy(LAPolicy::DeviceOwnerAuthenticationWithBiometrics, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), LAErrorDomain);
    EXPECT_EQ(error->code(), NSInteger(LAError::biometryNotAvailable));

    LAContext().evaluatePolicy(LAPolicy::DeviceOwnerAuthenticationWithBiometrics, kReason,
                               answer_.reply());
    ASSERT_TRUE(waitForAnswer());
    EXPECT_FALSE(answer_.seen().success);
    EXPECT_EQ(answer_.seen().code, NSInteger(LAError::biometryNotAvailable));
    EXPECT_FALSE(answer_.seen().onMainThread);
    EXPECT_TRUE(QTest::qWaitFor([&] { return prompt() == nullptr; }, 5000));
}

struct Availability {
    const char* name;
    QByteArray parameters;
    bool can;
    LAError error;
};

void PrintTo(const Availability& a, std::ostream* out) {
    *out << a.name;
}

class FingerprintAvailability : public Fingerprint,
                                public ::testing::WithParamInterface<Availability> {};

TEST_P(FingerprintAvailability, CanEvaluateOnlyWithAReaderAndAnEnrolledFinger) {
    startFprintd(GetParam().parameters);
    std::shared_ptr<NSError> error = LAErrorMake(LAError::systemCancel);
    EXPECT_EQ(
        LAContext().canEvaluatePolicy(LAPolicy::DeviceOwnerAuthenticationWithBiometrics, &error),
        GetParam().can);
    if (GetParam().can) {
        EXPECT_FALSE(error) << "success clears the error";
    } else {
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), NSInteger(GetParam().error));
    }
    EXPECT_EQ(callCount("Claim"), 0u) << "asking must not take the reader from anyone";
}

INSTANTIATE_TEST_SUITE_P(Readers, FingerprintAvailability,
                         ::testing::Values(Availability{"NoReader", R"({"device": false})", false,
                                                        LAError::biometryNotAvailable},
                                           Availability{"NothingEnrolled", R"({"fingers": []})",
                                                        false, LAError::biometryNotEnrolled},
                                           Availability{"FingerEnrolled", R"({})", true,
                                                        LAError::authenticationFailed}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Scan {
    const char* name;
    std::vector<std::pair<QString, bool>> statuses;
    bool success;
    LAError error; // when not successful
};

void PrintTo(const Scan& scan, std::ostream* out) {
    *out << scan.name;
}

class FingerprintScan : public Fingerprint, public ::testing::WithParamInterface<Scan> {};

TEST_P(FingerprintScan, TheReadersVerdictIsAnsweredOnceOffTheMainThread) {
    startFprintd("{}");
    startVerifying();
    ASSERT_TRUE(prompt());
    for (const auto& [result, done] : GetParam().statuses) {
        EXPECT_EQ(answer_.answers(), 0) << "answered before " << result.toStdString();
        emitVerifyStatus(result, done);
    }
    ASSERT_TRUE(waitForAnswer());
    EXPECT_EQ(answer_.seen().success, GetParam().success);
    EXPECT_EQ(answer_.seen().code, GetParam().success ? 0 : NSInteger(GetParam().error));
    expectCleanEnd();
}

INSTANTIATE_TEST_SUITE_P(
    Verdicts, FingerprintScan,
    ::testing::Values(
        Scan{"Match", {{"verify-match", true}}, true, {}},
        Scan{"NoMatch", {{"verify-no-match", true}}, false, LAError::authenticationFailed},
        Scan{"RetriesThenMatch",
             {{"verify-retry-scan", false},
              {"verify-swipe-too-short", false},
              {"verify-finger-not-centered", false},
              {"verify-remove-and-retry", false},
              {"verify-match", true}},
             true,
             {}},
        Scan{"ReaderUnplugged",
             {{"verify-disconnected", true}},
             false,
             LAError::biometryNotAvailable},
        Scan{"ReaderFailed", {{"verify-unknown-error", true}}, false, LAError::systemCancel}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Fingerprint, ThePromptShowsTheReasonOverTheWindowWhileWaiting) {
    startFprintd("{}");
    startVerifying();
    QWidget* panel = prompt();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->geometry(), window_->rect());
    auto* reason = panel->findChild<QLabel*>(QStringLiteral("FingerprintPromptReason"));
    ASSERT_TRUE(reason);
    EXPECT_EQ(reason->text(), QString::fromUtf8(kReason));

    // A finger that never comes leaves the window working and the check waiting.
    window_->resize(500, 700);
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel->geometry() == window_->rect(); }, 5000));
    settle();
    EXPECT_EQ(answer_.answers(), 0);
    emitVerifyStatus("verify-match", true);
    ASSERT_TRUE(waitForAnswer());
}

TEST_F(Fingerprint, CancelFromThePromptEndsTheCheckAndGivesTheKeyboardBack) {
    auto* layout = new QVBoxLayout(window_.get());
    layout->addWidget(new QLineEdit);
    auto* field = new QLineEdit;
    layout->addWidget(field);
    field->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, 5000));
    startFprintd("{}");
    for (const bool byEscape : {false, true}) {
        SCOPED_TRACE(byEscape ? "Escape" : "Cancel button");
        answer_.reset();
        const uint releases = callCount("Release");
        startVerifying();
        auto* cancel =
            prompt() ? prompt()->findChild<QPushButton*>(QStringLiteral("FingerprintPromptCancel"))
                     : nullptr;
        ASSERT_TRUE(cancel);
        EXPECT_EQ(cancel->text(), "Cancel");
        if (byEscape)
            QTest::keyClick(cancel, Qt::Key_Escape);
        else
            QTest::mouseClick(cancel, Qt::LeftButton);
        ASSERT_TRUE(waitForAnswer());
        EXPECT_FALSE(answer_.seen().success);
        EXPECT_EQ(answer_.seen().code, NSInteger(LAError::userCancel));
        EXPECT_TRUE(QTest::qWaitFor([&] { return callCount("Release") == releases + 1; }, 5000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return prompt() == nullptr; }, 5000));
        EXPECT_TRUE(field->hasFocus()) << "typing goes back where it was";
        // A status that arrives after the cancel changes nothing.
        emitVerifyStatus("verify-match", true);
        settle();
        EXPECT_EQ(answer_.answers(), 1);
        EXPECT_FALSE(answer_.seen().onMainThread);
    }
}

TEST_F(Fingerprint, AReaderClaimedAfterACancelIsStillReleased) {
    startFprintd(R"({"claim_seconds": 0.5})");
    LAContext().evaluatePolicy(LAPolicy::DeviceOwnerAuthenticationWithBiometrics, kReason,
                               answer_.reply());
    // The stand-in logs each call as it begins.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fprintdLog_.contains(" Claim "); }, 5000));
    auto* cancel = prompt()->findChild<QPushButton*>(QStringLiteral("FingerprintPromptCancel"));
    ASSERT_TRUE(cancel);
    QTest::mouseClick(cancel, Qt::LeftButton);
    ASSERT_TRUE(waitForAnswer());
    EXPECT_EQ(answer_.seen().code, NSInteger(LAError::userCancel));

    EXPECT_TRUE(QTest::qWaitFor([&] { return callCount("Release") == 1; }, 5000));
    EXPECT_EQ(callCount("VerifyStart"), 0u);
    EXPECT_EQ(callCount("VerifyStop"), 0u);
}
