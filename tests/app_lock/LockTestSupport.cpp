#include "LockTestSupport.h"

#include <Dispatch/Dispatch.h>
#include <Foundation/NSUserDefaults.h>
#include <Security/Security.h>

#include <QFile>

void useFileKeychain() {
    SecKeychainSetBackend(SecKeychainBackend::File);
}

bool FakeAuthenticationContext::canEvaluatePolicy(LAPolicy policy,
                                                  std::shared_ptr<NSError>* error) {
    EXPECT_EQ(policy, LAPolicy::DeviceOwnerAuthenticationWithBiometrics);
    if (!script_->canEvaluate && error) *error = LAErrorMake(LAError::biometryNotEnrolled);
    return script_->canEvaluate;
}

void FakeAuthenticationContext::evaluatePolicy(LAPolicy policy, const QString& localizedReason,
                                               Reply reply) {
    EXPECT_EQ(policy, LAPolicy::DeviceOwnerAuthenticationWithBiometrics);
    ++script_->evaluations;
    script_->reasons.push_back(localizedReason);
    script_->replies.push_back(std::move(reply));
}

std::shared_ptr<FakeAuthenticationContext::Script> FakeAuthenticationContext::install() {
    auto script = std::make_shared<Script>();
    setAuthenticationContextMaker([script] {
        ++script->made;
        return std::make_shared<FakeAuthenticationContext>(script);
    });
    return script;
}

void FakeAuthentication::answerLast(bool success, LAError code) const {
    ASSERT_FALSE(script->replies.empty()) << "no evaluation to answer";
    auto reply = script->replies.back();
    std::thread platformQueue([&] { reply(success, success ? nullptr : LAErrorMake(code)); });
    platformQueue.join();
}

void tapDigits(PasscodeViewController& screen, const QString& digits) {
    const std::weak_ptr<UIButton> keys[] = {screen.codeEntry0, screen.codeEntry1, screen.codeEntry2,
                                            screen.codeEntry3, screen.codeEntry4, screen.codeEntry5,
                                            screen.codeEntry6, screen.codeEntry7, screen.codeEntry8,
                                            screen.codeEntry9};
    for (QChar c : digits) {
        ASSERT_TRUE(c.isDigit());
        auto key = keys[c.digitValue()].lock();
        ASSERT_TRUE(key);
        key->sendActions();
    }
}

void tapBack(PasscodeViewController& screen) {
    auto key = screen.codeEntryBack.lock();
    ASSERT_TRUE(key);
    key->sendActions();
}

void enterCode(PasscodeViewController& screen, const QString& digits) {
    tapDigits(screen, digits);
    MainQueue::advance(0.5);
}

NSString statusText(PasscodeViewController& screen) {
    auto label = screen.statusLabel.lock();
    return label ? label->text() : QStringLiteral("<no status label>");
}

NSString boxesText(PasscodeViewController& screen) {
    NSString text;
    for (const auto& box :
         {screen.codeLabel1, screen.codeLabel2, screen.codeLabel3, screen.codeLabel4})
        if (auto label = box.lock()) text += label->text();
    return text;
}

bool forgotShown(PasscodeViewController& screen) {
    auto button = screen.forgotCodeButton.lock();
    return button && !button->isHidden();
}

OutputWatch::OutputWatch() {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
}

OutputWatch::~OutputWatch() {
    stop();
}

void OutputWatch::stop() {
    if (stopped_) return;
    stopped_ = true;
    out_ = testing::internal::GetCapturedStdout();
    err_ = testing::internal::GetCapturedStderr();
}

void OutputWatch::expectAbsent(const QString& secret) {
    stop();
    EXPECT_EQ(out_.find(secret.toStdString()), std::string::npos) << "printed on stdout";
    EXPECT_EQ(err_.find(secret.toStdString()), std::string::npos) << "printed on stderr";
}

QString preferencesFileText() {
    QFile file(NSUserDefaults::standardUserDefaults().path());
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}
