#include "Resources.h"

#include "DetailViewController.h"
#include "MasterViewController.h"

#include <QObject>
#include <QVBoxLayout>
#include <QWidget>

namespace {

const NSString cellIdentifier = QStringLiteral("Cell");
const NSString showDetailSegue = QStringLiteral("showDetail");

std::shared_ptr<MasterViewController> makeMaster() {
    auto master = std::make_shared<MasterViewController>();
    std::weak_ptr<MasterViewController> weakMaster = master;
    master->setLoadViewHandler([weakMaster](UIViewController&) {
        auto list = weakMaster.lock();
        auto table = std::make_shared<UITableView>(UITableViewStyle::Plain);
        table->registerCellForReuseIdentifier(cellIdentifier, [] {
            return std::make_shared<UITableViewCell>(UITableViewCellStyle::Default, cellIdentifier);
        });
        // The list has no selection handling of its own: a selected row performs "showDetail"
        // with the row's cell as sender.
        table->selectionSegue = [weakMaster](const NSIndexPath&,
                                             const std::shared_ptr<UITableViewCell>& cell) {
            if (auto source = weakMaster.lock())
                source->performSegueWithIdentifier(showDetailSegue, cell);
        };
        list->setTableView(table);
    });
    return master;
}

// The editor's scene: a text view filling the view, its bottom edge held above the view's
// bottom by the constraint's constant.
void buildDetailView(UIViewController& controller) {
    auto& detail = dynamic_cast<DetailViewController&>(controller);
    auto view = std::make_shared<UIView>();
    auto textView = std::make_shared<UITextView>();
    view->addSubview(textView);

    auto* layout = new QVBoxLayout(view->widget());
    layout->setSpacing(0);
    layout->addWidget(textView->widget());
    QPointer<QVBoxLayout> weakLayout(layout);
    auto bottomConstraint =
        std::make_shared<NSLayoutConstraint>(20.0, [weakLayout](CGFloat constant) {
            if (weakLayout) weakLayout->setContentsMargins(0, 0, 0, qRound(constant));
        });
    // The view owns the constraint: the connection keeps it until the view's widget goes.
    QObject::connect(view->widget(), &QObject::destroyed, [bottomConstraint] {});

    detail.bodyTextView = textView;
    detail.bottomConstraint = bottomConstraint;
    detail.setView(view);
}

std::shared_ptr<UINavigationController> makeDetailNavigation() {
    auto detail = std::make_shared<DetailViewController>();
    detail->setLoadViewHandler(buildDetailView);
    return UINavigationController::initWithRootViewController(detail);
}

std::shared_ptr<UISplitViewController> makeSplitView() {
    auto masterNavigation = UINavigationController::initWithRootViewController(makeMaster());
    auto split = std::make_shared<UISplitViewController>();
    split->setViewControllers({masterNavigation, makeDetailNavigation()});
    return split;
}

} // namespace

void registerMainStoryboard() {
    UIStoryboard::registerStoryboard(QStringLiteral("Main"), [](UIStoryboard& storyboard) {
        storyboard.addScene(
            QStringLiteral("SplitView"),
            [](UIStoryboard&) -> std::shared_ptr<UIViewController> { return makeSplitView(); });
        storyboard.setInitialScene(QStringLiteral("SplitView"));
        storyboard.addScene(QStringLiteral("DetailNavigation"),
                            [](UIStoryboard&) -> std::shared_ptr<UIViewController> {
                                return makeDetailNavigation();
                            });
        storyboard.addSegue(showDetailSegue, QStringLiteral("DetailNavigation"),
                            UIStoryboard::SegueKind::ShowDetail);
    });
}
