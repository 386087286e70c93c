#pragma once
#include "UIViewController.h"

#include <QPointer>

class QLabel;

enum class UIAlertControllerStyle { ActionSheet = 0, Alert = 1 };
enum class UIAlertActionStyle { Default = 0, Cancel = 1, Destructive = 2 };

class UIAlertAction : public NSObject {
public:
    using Handler = std::function<void(std::shared_ptr<UIAlertAction>)>;
    UIAlertAction(NSString title, UIAlertActionStyle style, Handler handler)
        : title_(std::move(title)), style_(style), handler_(std::move(handler)) {}
    static std::shared_ptr<UIAlertAction>
    actionWithTitle(const NSString& title, UIAlertActionStyle style, Handler handler = {}) {
        return std::make_shared<UIAlertAction>(title, style, std::move(handler));
    }
    NSString title() const { return title_; }
    UIAlertActionStyle style() const { return style_; }
    const Handler& handler() const { return handler_; }

private:
    NSString title_;
    UIAlertActionStyle style_;
    Handler handler_;
};

// An alert presented modally over the window without blocking the event loop. Tapping an
// action dismisses the alert and then runs the action's handler. Escape chooses cancelAction(),
// if there is one; Return chooses the focused action, which starts as cancelAction() or, without
// one, the first action. Destructive actions are drawn in red.
class UIAlertController : public UIViewController {
public:
    UIAlertController(NSString title, std::optional<NSString> message,
                      UIAlertControllerStyle style);
    static std::shared_ptr<UIAlertController>
    alertControllerWithTitle(const NSString& title, const std::optional<NSString>& message,
                             UIAlertControllerStyle style) {
        return std::make_shared<UIAlertController>(title, message, style);
    }
    void addAction(std::shared_ptr<UIAlertAction> action);
    const std::vector<std::shared_ptr<UIAlertAction>>& actions() const { return actions_; }
    std::optional<NSString> message() const { return message_; }
    // Also while the alert shows: its panel shows the new message.
    void setMessage(std::optional<NSString> message);
    UIAlertControllerStyle preferredStyle() const { return style_; }

    // What a click on the action's button does (tests call it too).
    void tapAction(const std::shared_ptr<UIAlertAction>& action);
    void tapActionWithTitle(const NSString& title);
    // The action that Escape chooses: the one of the cancel style, else the one titled "Cancel",
    // else the only action; none when an alert has several and none of these.
    std::shared_ptr<UIAlertAction> cancelAction() const;

    void loadView() override;
    // Only its actions close an alert (Escape chooses the cancel action).
    bool isModalInPresentation() const override { return true; }

private:
    std::optional<NSString> message_;
    QPointer<QLabel> messageLabel_;
    UIAlertControllerStyle style_;
    std::vector<std::shared_ptr<UIAlertAction>> actions_;
    bool handled_ = false; // an action was tapped
};

class UIPopoverPresentationController : public NSObject {
public:
    std::shared_ptr<UIBarButtonItem> barButtonItem() const { return barButtonItem_; }
    void setBarButtonItem(std::shared_ptr<UIBarButtonItem> item) {
        barButtonItem_ = std::move(item);
    }

private:
    std::shared_ptr<UIBarButtonItem> barButtonItem_;
};

// The share sheet. This desktop has none of its own, so it offers the places a Linux user sends
// text: "Copy" to the clipboard, "Save as Text File…" (UTF-8, the name chosen by the user) and
// "E-mail" through the desktop's mail handler. It shares exactly the strings it is given.
class UIActivityViewController : public UIViewController {
public:
    explicit UIActivityViewController(std::vector<NSString> activityItems);
    static std::shared_ptr<UIActivityViewController>
    initWithActivityItems(std::vector<NSString> items,
                          std::nullptr_t applicationActivities = nullptr) {
        (void)applicationActivities;
        return std::make_shared<UIActivityViewController>(std::move(items));
    }
    const std::vector<NSString>& activityItems() const { return items_; }
    // Shown as a popover anchored at a bar item on this desktop (the pad idiom).
    std::shared_ptr<UIPopoverPresentationController> popoverPresentationController() const {
        return popover_;
    }

    // The activities, also for tests. saveToFile writes the text as UTF-8; false on failure.
    // composeEmail tells the user over the window when no mail program takes the message.
    void copyToClipboard();
    bool saveToFile(const QString& path);
    void composeEmail(QWidget* window = nullptr);

    void loadView() override;

private:
    NSString joinedText() const;
    std::vector<NSString> items_;
    std::shared_ptr<UIPopoverPresentationController> popover_ =
        std::make_shared<UIPopoverPresentationController>();
};
