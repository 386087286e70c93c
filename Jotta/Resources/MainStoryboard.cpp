#include "Resources.h"

#include "DetailViewController.h"
#include "MasterViewController.h"

#include <QHBoxLayout>
#include <QLabel>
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

// The bar that tells about the store above the editor's text: a text and a close button, hidden
// while there is nothing to tell. Neither takes the focus from the text when it appears or is
// clicked.
std::shared_ptr<UIView> makeNoticeBar(DetailViewController& detail) {
    auto bar = std::make_shared<UIView>();
    auto label = std::make_shared<UILabel>();
    auto close = std::make_shared<UIButton>();
    bar->addSubview(label);
    bar->addSubview(close);
    label->setTextColor(UIColor::labelColor());
    // Paths in it can be selected and copied.
    if (auto* text = qobject_cast<QLabel*>(label->widget()))
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->widget()->setFocusPolicy(Qt::NoFocus);
    close->setTitleForState(QStringLiteral("Close"));
    close->widget()->setFocusPolicy(Qt::TabFocus);
    bar->layer().borderColor = accentColor();
    bar->layer().borderWidth = 1;
    bar->applyLayer();

    auto* row = new QHBoxLayout(bar->widget());
    row->setContentsMargins(10, 6, 10, 6);
    row->addWidget(label->widget(), 1);
    row->addWidget(close->widget(), 0, Qt::AlignTop);
    bar->setHidden(true);

    detail.noticeBar = bar;
    detail.noticeLabel = label;
    detail.noticeCloseButton = close;
    return bar;
}

// The editor's scene: the notice bar over a text view filling the view, the text view's bottom
// edge held above the view's bottom by the constraint's constant.
void buildDetailView(UIViewController& controller) {
    auto& detail = dynamic_cast<DetailViewController&>(controller);
    auto view = std::make_shared<UIView>();
    auto noticeBar = makeNoticeBar(detail);
    view->addSubview(noticeBar);
    auto textView = std::make_shared<UITextView>();
    view->addSubview(textView);

    auto* layout = new QVBoxLayout(view->widget());
    layout->setSpacing(0);
    layout->addWidget(noticeBar->widget());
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
