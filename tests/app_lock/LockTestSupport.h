#pragma once
// What the passcode-lock tests share: a fake authentication context, typing on a lock screen,
// reading what it shows, and a guard that the passcode never reaches the preferences file or
// the program's output.
#include "PasscodeViewController.h"

#include <gtest/gtest.h>

#include <ostream>
#include <thread>
#include <vector>

// Texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

// Keeps the keychain in the private file of the test's home: the tests do not run on a bus
// with a Secret Service.
void useFileKeychain();

// Stands in for the fingerprint service: answers canEvaluatePolicy as told and keeps each
// evaluation's reply for the test to answer.
class FakeAuthenticationContext : public LAContext {
public:
    struct Script {
        bool canEvaluate = true;
        int made = 0;
        int evaluations = 0;
        std::vector<NSString> reasons;
        std::vector<Reply> replies;
    };

    explicit FakeAuthenticationContext(std::shared_ptr<Script> script)
        : script_(std::move(script)) {}
    bool canEvaluatePolicy(LAPolicy policy, std::shared_ptr<NSError>* error) override;
    void evaluatePolicy(LAPolicy policy, const QString& localizedReason, Reply reply) override;

    // Installs a maker of fake contexts that all follow the returned script; undone by
    // ~FakeAuthentication.
    static std::shared_ptr<Script> install();

private:
    std::shared_ptr<Script> script_;
};

struct FakeAuthentication {
    FakeAuthentication() : script(FakeAuthenticationContext::install()) {}
    ~FakeAuthentication() { setAuthenticationContextMaker({}); }
    // Answers the last evaluation from another thread, as the platform does.
    void answerLast(bool success, LAError code = LAError::userCancel) const;
    std::shared_ptr<FakeAuthenticationContext::Script> script;
};

// Presses the digit keys on screen, one per character of digits.
void tapDigits(PasscodeViewController& screen, const QString& digits);
void tapBack(PasscodeViewController& screen);
// Types digits and waits the half second after the fourth.
void enterCode(PasscodeViewController& screen, const QString& digits);
NSString statusText(PasscodeViewController& screen);
// The four boxes' texts joined, e.g. "••" for two digits.
NSString boxesText(PasscodeViewController& screen);
bool forgotShown(PasscodeViewController& screen);

// Captures stdout and stderr for its life; check() fails the test when a secret was printed.
class OutputWatch {
public:
    OutputWatch();
    ~OutputWatch();
    void expectAbsent(const QString& secret);

private:
    bool stopped_ = false;
    std::string out_, err_;
    void stop();
};

// The preferences file's text, empty when there is none.
QString preferencesFileText();
