#pragma once
// Screens that write down what happens to them, and a shown window to put them in.
#include <UIKit/UIKit.h>

#include <QApplication>
#include <string>
#include <vector>

using Log = std::vector<std::string>;

class RecordingController : public UIViewController {
public:
    RecordingController(std::string name, Log& log) : name_(std::move(name)), log_(log) {}
    void viewDidLoad() override { note("viewDidLoad"); }
    void viewWillAppear(bool) override { note("viewWillAppear"); }
    void viewDidAppear(bool) override { note("viewDidAppear"); }
    void viewWillDisappear(bool) override { note("viewWillDisappear"); }
    void viewDidDisappear(bool) override { note("viewDidDisappear"); }
    void viewDidLayoutSubviews() override { ++layouts; }
    int layouts = 0;

protected:
    void note(const char* what) { log_.push_back(name_ + "." + what); }

private:
    std::string name_;
    Log& log_;
};

// A shown window of a fixed size around a root controller.
inline std::shared_ptr<UIWindow> showWindow(const std::shared_ptr<UIViewController>& root,
                                            QSize size = {1000, 700}) {
    auto window = std::make_shared<UIWindow>();
    window->widget()->resize(size);
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    QApplication::processEvents();
    return window;
}
