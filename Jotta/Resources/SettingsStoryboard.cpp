// The storyboard "Settings": the settings screen with its static rows, inside a navigation
// controller of its own that pushes the lock screen to set or turn off the passcode.
#include "Resources.h"

#include "../SettingsTableViewController.h"

namespace {

std::shared_ptr<UITableViewCell> makeRow(const NSString& title, UITableViewCellStyle style) {
    auto cell = std::make_shared<UITableViewCell>(style);
    cell->textLabel()->setText(title);
    return cell;
}

std::shared_ptr<UIViewController> buildSettingsScene(UIStoryboard&) {
    auto settings = std::make_shared<SettingsTableViewController>();
    settings->setStaticCells({{
        makeRow(QStringLiteral("Passcode"), UITableViewCellStyle::Value1),
        makeRow(QStringLiteral("Fingerprint Unlock"), UITableViewCellStyle::Default),
        makeRow(QStringLiteral("Passcode Time"), UITableViewCellStyle::Value1),
    }});
    return UINavigationController::initWithRootViewController(settings);
}

} // namespace

void registerSettingsStoryboard() {
    UIStoryboard::registerStoryboard(QStringLiteral("Settings"), [](UIStoryboard& storyboard) {
        storyboard.addScene(QStringLiteral("SettingsNavigation"), buildSettingsScene);
        storyboard.setInitialScene(QStringLiteral("SettingsNavigation"));
    });
}
