#include "Resources.h"

#include "DetailViewController.h"
#include "MasterViewController.h"

#include <QObject>
#include <QVBoxLayout>
#include <QWidget>

namespace {

const NSString cellIdentifier = QStringLiteral("Cell");
const NSString showDetailSegue = QStringLiteral("showDetail");

std::shared_ptr<UIStoryboard> retained(UIStoryboard& storyboard) { return retainSelf(&storyboard); }

// The storyboard's row connection: selecting a row of the list performs "showDetail" with the
// row's cell as sender; the list has no selection handling of its own.
class SelectionSegue : public NSObject, public UITableViewDelegate {
public:
    explicit SelectionSegue(std::weak_ptr<UIViewController> source) : source_(std::move(source)) {}
    void tableViewDidSelectRowAtIndexPath(UITableView& tableView, const NSIndexPath& indexPath) override {
        auto source = source_.lock();
        if (!source) return;
        source->performSegueWithIdentifier(showDetailSegue, tableView.cellForRowAtIndexPath(indexPath));
    }

private:
    std::weak_ptr<UIViewController> source_;
};

std::shared_ptr<MasterViewController> makeMaster(UIStoryboard& storyboard) {
    auto master = std::make_shared<MasterViewController>();
    master->setStoryboard(retained(storyboard));
    std::weak_ptr<MasterViewController> weakMaster = master;
    master->setLoadViewHandler([weakMaster](UIViewController&) {
        auto list = weakMaster.lock();
        auto table = std::make_shared<UITableView>(UITableViewStyle::Plain);
        auto selection = std::make_shared<SelectionSegue>(weakMaster);
        table->setDataSource(list);
        table->setDelegate(selection);
        // The prototype cell; its factory also keeps the selection connection alive, as long
        // as the table lives.
        table->registerCellForReuseIdentifier(cellIdentifier, [selection] {
            return std::make_shared<UITableViewCell>(UITableViewCellStyle::Default, cellIdentifier);
        });
        list->setTableView(table);
    });
    return master;
}

// Holds the editor's bottom constraint for as long as the editor's view exists.
class ConstraintHolder : public QObject {
public:
    ConstraintHolder(std::shared_ptr<NSLayoutConstraint> constraint, QObject* parent)
        : QObject(parent), constraint_(std::move(constraint)) {}

private:
    std::shared_ptr<NSLayoutConstraint> constraint_;
};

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
    auto bottomConstraint = std::make_shared<NSLayoutConstraint>(20.0, [weakLayout](CGFloat constant) {
        if (weakLayout) weakLayout->setContentsMargins(0, 0, 0, qRound(constant));
    });
    new ConstraintHolder(bottomConstraint, view->widget());

    detail.bodyTextView = textView;
    detail.bottomConstraint = bottomConstraint;
    detail.setView(view);
}

std::shared_ptr<UINavigationController> makeDetailNavigation(UIStoryboard& storyboard) {
    auto detail = std::make_shared<DetailViewController>();
    detail->setStoryboard(retained(storyboard));
    detail->setLoadViewHandler(buildDetailView);
    auto navigation = UINavigationController::initWithRootViewController(detail);
    navigation->setStoryboard(retained(storyboard));
    return navigation;
}

std::shared_ptr<UISplitViewController> makeSplitView(UIStoryboard& storyboard) {
    auto masterNavigation = UINavigationController::initWithRootViewController(makeMaster(storyboard));
    masterNavigation->setStoryboard(retained(storyboard));
    auto split = std::make_shared<UISplitViewController>();
    split->setStoryboard(retained(storyboard));
    split->setViewControllers({masterNavigation, makeDetailNavigation(storyboard)});
    return split;
}

} // namespace

void registerMainStoryboard() {
    UIStoryboard::registerStoryboard(QStringLiteral("Main"), [](UIStoryboard& storyboard) {
        storyboard.addScene(QStringLiteral("SplitView"), [](UIStoryboard& sb) -> std::shared_ptr<UIViewController> {
            return makeSplitView(sb);
        });
        storyboard.setInitialScene(QStringLiteral("SplitView"));
        storyboard.addScene(QStringLiteral("DetailNavigation"), [](UIStoryboard& sb) -> std::shared_ptr<UIViewController> {
            return makeDetailNavigation(sb);
        });
        storyboard.addSegue(showDetailSegue, QStringLiteral("DetailNavigation"), UIStoryboard::SegueKind::ShowDetail);
    });
}
