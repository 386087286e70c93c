#include "UIView.h"
#include "UIGestureRecognizer.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <cmath>
#include <map>
#include <set>

namespace {

// Paints a view's background and layer under the widget's own drawing, and passes palette
// changes on to the view. It lives as a child of the widget, so it never outlives it.
class ViewWatcher : public QObject {
public:
    ViewWatcher(QWidget* widget, UIView* view) : QObject(widget), view_(view) {
        widget->installEventFilter(this);
    }
    void detach() { view_ = nullptr; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!view_ || watched != parent()) return false;
        if (event->type() == QEvent::Paint) paintLayer(static_cast<QWidget*>(watched));
        return false;
    }

private:
    void paintLayer(QWidget* widget) {
        const auto background = view_->backgroundColor();
        const CALayer& layer = view_->layer();
        const bool hasBorder = layer.borderWidth > 0 && layer.borderColor;
        if (!background && !hasBorder) return;
        QPainter painter(widget);
        painter.setRenderHint(QPainter::Antialiasing, layer.cornerRadius > 0);
        const qreal inset = hasBorder ? layer.borderWidth / 2 : 0;
        const QRectF rect = QRectF(widget->rect()).adjusted(inset, inset, -inset, -inset);
        QPainterPath path;
        path.addRoundedRect(rect, layer.cornerRadius, layer.cornerRadius);
        if (background) painter.fillPath(path, background->qColor());
        if (hasBorder) {
            painter.setPen(QPen(layer.borderColor->qColor(), layer.borderWidth));
            painter.drawPath(path);
        }
    }

    UIView* view_;
};

std::set<UIView*>& liveViews() {
    static std::set<UIView*> views;
    return views;
}

// The desktop's palette changed (light to dark or back): every view re-resolves its colours.
// Views with a palette of their own (labels with a text colour) hear of it only from here.
class PaletteWatcher : public QObject {
public:
    static void ensureInstalled() {
        static PaletteWatcher* watcher = nullptr;
        if (watcher || !qApp) return;
        watcher = new PaletteWatcher(qApp);
        qApp->installEventFilter(watcher);
    }

protected:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != qApp || event->type() != QEvent::ApplicationPaletteChange) return false;
        // A view may go away while another one re-resolves.
        const std::vector<UIView*> views(liveViews().begin(), liveViews().end());
        for (auto* view : views)
            if (liveViews().count(view)) view->traitCollectionDidChange();
        return false;
    }
};

QRect pixelRect(const CGRect& frame) {
    const int x = int(std::floor(frame.origin.x));
    const int y = int(std::floor(frame.origin.y));
    // A thin line (half a point) still covers one pixel.
    const int w = frame.size.width > 0
                      ? std::max(1, int(std::ceil(frame.origin.x + frame.size.width)) - x)
                      : 0;
    const int h = frame.size.height > 0
                      ? std::max(1, int(std::ceil(frame.origin.y + frame.size.height)) - y)
                      : 0;
    return {x, y, w, h};
}

ViewWatcher* watcherOf(QWidget* widget) {
    if (!widget) return nullptr;
    // Other children of the widget may be plain QObjects: look at their real class.
    for (QObject* child : widget->children())
        if (auto* watcher = dynamic_cast<ViewWatcher*>(child)) return watcher;
    return nullptr;
}

} // namespace

UIView::UIView(CGRect frame) : UIView(new QWidget) {
    setFrame(frame);
}

UIView::UIView(QWidget* widget) : widget_(widget) {
    installWatcher();
    liveViews().insert(this);
    PaletteWatcher::ensureInstalled();
}

UIView::~UIView() {
    liveViews().erase(this);
    if (auto* watcher = watcherOf(widget_)) watcher->detach();
    delete widget_.data();
}

void UIView::installWatcher() {
    if (widget_) new ViewWatcher(widget_, this);
}

CGRect UIView::frame() const {
    if (!widget_) return frame_;
    // Layouts move widgets without telling the view: the widget's geometry wins then.
    const QRect geometry = widget_->geometry();
    if (geometry == pixelRect(frame_)) return frame_;
    return CGRect::fromQRectF(QRectF(geometry));
}

void UIView::setFrame(CGRect frame) {
    frame_ = frame;
    if (widget_) widget_->setGeometry(pixelRect(frame));
}

CGRect UIView::bounds() const {
    const CGRect f = frame();
    return {{0, 0}, f.size};
}

void UIView::setBackgroundColor(std::shared_ptr<UIColor> color) {
    backgroundColor_ = std::move(color);
    applyBackground();
}

void UIView::applyBackground() {
    if (!widget_) return;
    // A styled push button paints its own bevel over the background and border drawn beneath it.
    if (auto* button = qobject_cast<QPushButton*>(widget_.data()))
        button->setFlat(backgroundColor_ || layer_.borderWidth > 0);
    widget_->update();
}

bool UIView::isHidden() const {
    return widget_ && widget_->testAttribute(Qt::WA_WState_ExplicitShowHide) && widget_->isHidden();
}

void UIView::setHidden(bool hidden) {
    if (widget_) widget_->setHidden(hidden);
}

void UIView::setUserInteractionEnabled(bool enabled) {
    userInteractionEnabled_ = enabled;
    if (widget_) widget_->setAttribute(Qt::WA_TransparentForMouseEvents, !enabled);
}

void UIView::setAccessibilityLabel(const NSString& label) {
    accessibilityLabel_ = label;
    if (widget_) widget_->setAccessibleName(label);
}

void UIView::applyLayer() {
    applyBackground();
}

void UIView::addSubview(const std::shared_ptr<UIView>& view) {
    if (!view || view.get() == this) return;
    const bool wasHidden = view->isHidden();
    if (auto old = view->superview()) {
        if (old.get() == this) {
            std::erase(subviews_, view);
        } else {
            view->removeFromSuperview();
        }
    }
    subviews_.push_back(view);
    view->superview_ = std::static_pointer_cast<UIView>(shared_from_this());
    if (!widget_ || !view->widget_) return;
    view->widget_->setParent(widget_);
    view->widget_->setGeometry(pixelRect(view->frame_));
    view->widget_->raise();
    view->widget_->setVisible(!wasHidden);
}

void UIView::removeFromSuperview() {
    auto parent = superview();
    if (!parent) return;
    auto self = std::static_pointer_cast<UIView>(shared_from_this());
    std::erase(parent->subviews_, self);
    superview_.reset();
    if (widget_ && parent->widget_ && widget_->parentWidget() == parent->widget_) {
        const bool hidden = isHidden();
        widget_->setParent(nullptr);
        if (hidden) widget_->setHidden(true);
    }
}

std::shared_ptr<UIView> UIView::viewWithTag(NSInteger tag) {
    if (tag_ == tag) return std::static_pointer_cast<UIView>(shared_from_this());
    for (const auto& sub : subviews_)
        if (auto found = sub->viewWithTag(tag)) return found;
    return nullptr;
}

void UIView::addGestureRecognizer(const std::shared_ptr<UIGestureRecognizer>& recognizer) {
    if (!recognizer) return;
    recognizers_.push_back(recognizer);
    recognizer->attachTo(std::static_pointer_cast<UIView>(shared_from_this()));
}

void UIView::traitCollectionDidChange() {
    if (widget_) widget_->update();
}

// UIImage

namespace {
std::map<NSString, std::function<QImage()>>& imageRegistry() {
    static std::map<NSString, std::function<QImage()>> registry;
    return registry;
}
} // namespace

std::shared_ptr<UIImage> UIImage::imageNamed(const NSString& name) {
    auto it = imageRegistry().find(name);
    if (it == imageRegistry().end() || !it->second) return nullptr;
    QImage image = it->second();
    if (image.isNull()) return nullptr;
    return std::make_shared<UIImage>(std::move(image), name);
}

void UIImage::registerImageNamed(const NSString& name, std::function<QImage()> make) {
    imageRegistry()[name] = std::move(make);
}

// UIImageView

UIImageView::UIImageView(std::shared_ptr<UIImage> image)
    : UIView(new QLabel), image_(std::move(image)) {
    auto* label = static_cast<QLabel*>(widget());
    label->setAlignment(Qt::AlignCenter);
    label->setAccessibleName(image_ && !image_->name().isEmpty() ? image_->name()
                                                                 : QStringLiteral("Image"));
    if (image_) {
        label->setPixmap(QPixmap::fromImage(image_->qImage()));
        label->resize(label->sizeHint());
        setFrame(CGRectMake(0, 0, image_->size().width, image_->size().height));
    }
    // Image views ignore touches until asked, as on the platform.
    setUserInteractionEnabled(false);
}

// UILabel

UILabel::UILabel() : UIView(new QLabel) {
    static_cast<QLabel*>(widget())->setWordWrap(true);
}

NSString UILabel::text() const {
    auto* label = static_cast<QLabel*>(widget());
    return label ? label->text() : NSString();
}

void UILabel::setText(const NSString& text) {
    auto* label = static_cast<QLabel*>(widget());
    if (!label) return;
    label->setText(text);
    label->setAccessibleName(accessibilityLabel().isEmpty() ? text : accessibilityLabel());
}

void UILabel::setTextColor(std::shared_ptr<UIColor> color) {
    textColor_ = std::move(color);
    traitCollectionDidChange();
}

namespace {
void applyTextColor(QWidget* widget, const std::shared_ptr<UIColor>& color,
                    std::initializer_list<QPalette::ColorRole> roles) {
    if (!widget || !color) return;
    QPalette palette = widget->palette();
    for (auto role : roles)
        palette.setColor(role, color->qColor());
    widget->setPalette(palette);
}
} // namespace

void UILabel::traitCollectionDidChange() {
    applyTextColor(widget(), textColor_, {QPalette::WindowText, QPalette::Text});
    UIView::traitCollectionDidChange();
}

// UIButton

UIButton::UIButton() : UIView(new QPushButton) {
    auto* button = static_cast<QPushButton*>(widget());
    QObject::connect(button, &QPushButton::clicked, button, [this] { sendActions(); });
}

NSString UIButton::titleForState(UIControlState) const {
    auto* button = static_cast<QPushButton*>(widget());
    return button ? button->text() : NSString();
}

void UIButton::setTitleForState(const NSString& title, UIControlState) {
    auto* button = static_cast<QPushButton*>(widget());
    if (!button) return;
    button->setText(title);
    button->setAccessibleName(accessibilityLabel().isEmpty() ? title : accessibilityLabel());
}

void UIButton::setTitleColorForState(std::shared_ptr<UIColor> color, UIControlState) {
    titleColor_ = std::move(color);
    traitCollectionDidChange();
}

void UIButton::addTarget(SEL action) {
    if (action) actions_.push_back(std::move(action));
}

void UIButton::sendActions() {
    const id sender = weak_from_this().lock();
    // An action may remove the button's targets; send to the ones present at the tap.
    const auto actions = actions_;
    for (const auto& action : actions)
        action(sender);
}

void UIButton::traitCollectionDidChange() {
    applyTextColor(widget(), titleColor_, {QPalette::ButtonText});
    UIView::traitCollectionDidChange();
}
