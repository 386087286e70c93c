// The storyboard "Security": its scene "Passcode" is the lock screen, a keypad centred in
// whatever space the screen is given.
#include "Resources.h"

#include "../PasscodeViewController.h"

#include <QEvent>
#include <QLabel>
#include <QWidget>

namespace {

constexpr CGFloat padWidth = 300;
constexpr CGFloat keySize = 72;
constexpr CGFloat keyGap = 24;
constexpr CGFloat boxWidth = 48;
constexpr CGFloat boxHeight = 56;
constexpr CGFloat boxGap = 16;
constexpr CGFloat statusTop = 0;
constexpr CGFloat statusHeight = 30;
constexpr CGFloat boxesTop = 48;
constexpr CGFloat keysTop = 136;
constexpr CGFloat forgotTop = keysTop + 4 * keySize + 3 * keyGap + 20;
constexpr CGFloat forgotHeight = 32;
constexpr CGFloat padHeight = forgotTop + forgotHeight;

// Keeps the keypad in the middle of the screen's view as the window is resized.
class CentreOnResize : public QObject {
public:
    CentreOnResize(std::weak_ptr<UIView> pad, QWidget* container)
        : QObject(container), pad_(std::move(pad)) {
        container->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show)
            centre(static_cast<QWidget*>(watched));
        return QObject::eventFilter(watched, event);
    }

    void centre(const QWidget* container) const {
        auto pad = pad_.lock();
        if (!pad) return;
        const CGFloat x = std::max<CGFloat>(0, (container->width() - padWidth) / 2);
        const CGFloat y = std::max<CGFloat>(0, (container->height() - padHeight) / 2);
        pad->setFrame(CGRectMake(x, y, padWidth, padHeight));
    }

private:
    std::weak_ptr<UIView> pad_;
};

void centreText(UILabel& label) {
    if (auto* qLabel = qobject_cast<QLabel*>(label.widget())) qLabel->setAlignment(Qt::AlignCenter);
}

void setPointSize(UIView& view, int points) {
    QFont font = view.widget()->font();
    font.setPointSize(points);
    view.widget()->setFont(font);
}

std::shared_ptr<UILabel> makeLabel(UIView& pad, CGRect frame) {
    auto label = std::make_shared<UILabel>();
    label->setFrame(frame);
    centreText(*label);
    pad.addSubview(label);
    return label;
}

std::shared_ptr<UIButton> makeButton(UIView& pad, CGRect frame, const NSString& title, SEL action) {
    auto button = std::make_shared<UIButton>();
    button->setFrame(frame);
    button->setTitleForState(title, UIControlState::Normal);
    button->addTarget(std::move(action));
    pad.addSubview(button);
    return button;
}

// The digit keys as on a phone's keypad: 1 to 9 in three rows, 0 under the 8, the back key
// beside the 0.
void buildPasscodeScene(PasscodeViewController& screen) {
    auto root = std::make_shared<UIView>();
    auto pad = std::make_shared<UIView>(CGRectMake(0, 0, padWidth, padHeight));
    root->addSubview(pad);

    auto status = makeLabel(*pad, CGRectMake(0, statusTop, padWidth, statusHeight));
    setPointSize(*status, 16);
    screen.statusLabel = status;

    const CGFloat boxesLeft = (padWidth - (4 * boxWidth + 3 * boxGap)) / 2;
    std::weak_ptr<UILabel>* boxes[] = {&screen.codeLabel1, &screen.codeLabel2, &screen.codeLabel3,
                                       &screen.codeLabel4};
    for (int k = 0; k < 4; ++k) {
        auto box = makeLabel(
            *pad, CGRectMake(boxesLeft + k * (boxWidth + boxGap), boxesTop, boxWidth, boxHeight));
        box->setTextColor(std::make_shared<UIColor>(QColor(Qt::white)));
        setPointSize(*box, 22);
        *boxes[k] = box;
    }

    const CGFloat keysLeft = (padWidth - (3 * keySize + 2 * keyGap)) / 2;
    auto keyFrame = [&](int column, int row) {
        return CGRectMake(keysLeft + column * (keySize + keyGap),
                          keysTop + row * (keySize + keyGap), keySize, keySize);
    };
    struct Key {
        std::weak_ptr<UIButton>* outlet;
        void (PasscodeViewController::*action)(id);
    };
    const Key keys[] = {
        {&screen.codeEntry0, &PasscodeViewController::tapped0},
        {&screen.codeEntry1, &PasscodeViewController::tapped1},
        {&screen.codeEntry2, &PasscodeViewController::tapped2},
        {&screen.codeEntry3, &PasscodeViewController::tapped3},
        {&screen.codeEntry4, &PasscodeViewController::tapped4},
        {&screen.codeEntry5, &PasscodeViewController::tapped5},
        {&screen.codeEntry6, &PasscodeViewController::tapped6},
        {&screen.codeEntry7, &PasscodeViewController::tapped7},
        {&screen.codeEntry8, &PasscodeViewController::tapped8},
        {&screen.codeEntry9, &PasscodeViewController::tapped9},
    };
    for (int digit = 0; digit <= 9; ++digit) {
        const CGRect frame =
            digit == 0 ? keyFrame(1, 3) : keyFrame((digit - 1) % 3, (digit - 1) / 3);
        auto key =
            makeButton(*pad, frame, NSString::number(digit), selector(&screen, keys[digit].action));
        setPointSize(*key, 22);
        *keys[digit].outlet = key;
    }

    screen.codeEntryBack = makeButton(*pad, keyFrame(2, 3), QStringLiteral("Delete"),
                                      selector(&screen, &PasscodeViewController::tappedBack));
    screen.forgotCodeButton = makeButton(*pad, CGRectMake(0, forgotTop, padWidth, forgotHeight),
                                         QStringLiteral("Forgot Passcode?"),
                                         selector(&screen, &PasscodeViewController::forgotTapped));

    auto* centring = new CentreOnResize(pad, root->widget());
    centring->centre(root->widget());
    screen.setView(root);
}

} // namespace

CGSize passcodeSceneMinimumSize() {
    // A margin on each side, and a navigation bar above with a margin below the keypad.
    constexpr CGFloat margin = 10;
    constexpr CGFloat navigationBarHeight = 44;
    return CGSize{padWidth + 2 * margin, padHeight + navigationBarHeight + 2 * margin};
}

void registerSecurityStoryboard() {
    UIStoryboard::registerStoryboard(QStringLiteral("Security"), [](UIStoryboard& storyboard) {
        storyboard.addScene(
            QStringLiteral("Passcode"), [](UIStoryboard&) -> std::shared_ptr<UIViewController> {
                auto screen = std::make_shared<PasscodeViewController>();
                // The lock covers the whole window and takes all input until its code is entered.
                screen->setModalPresentationStyle(UIModalPresentationStyle::FullScreen);
                screen->setLoadViewHandler([](UIViewController& controller) {
                    auto* passcode = dynamic_cast<PasscodeViewController*>(&controller);
                    JOTTA_CHECK(
                        passcode,
                        QStringLiteral("The scene \"Passcode\" is not a PasscodeViewController"));
                    buildPasscodeScene(*passcode);
                });
                return screen;
            });
    });
}
