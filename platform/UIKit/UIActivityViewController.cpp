// The share sheet: the places a Linux desktop sends a piece of text.
#include "UIAlertController.h"

#include "UIAlertPanel.h"
#include "UIApplication.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QClipboard>
#include <QDebug>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

namespace {

QString joinItems(const std::vector<NSString>& items) {
    QStringList parts;
    for (const auto& item : items)
        parts << item;
    return parts.join(QLatin1Char('\n'));
}

bool writeUtf8Atomically(const QString& path, const QString& text, QString* error) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size()) {
        *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

// A file name offered in the save dialog: the first line of the text, without characters that
// cannot stand in a file name. The user may change it.
QString suggestedFileName(const QString& text) {
    QString name = text.section(QLatin1Char('\n'), 0, 0).simplified();
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    name.remove(QChar(0));
    if (name.startsWith(QLatin1Char('.'))) name.remove(0, 1);
    name.truncate(60);
    name = name.trimmed();
    if (name.isEmpty()) name = QStringLiteral("Untitled");
    return name + QStringLiteral(".txt");
}

// Where the save dialog starts: the user's documents folder when there is one, else home, never
// the folder the program happened to be started from.
QString saveDialogFolder() {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir()) return documents;
    return QDir::homePath();
}

// An activity that could not be done is reported over the window it was chosen in.
void tellFailure(QWidget* window, const QString& title, const QString& text) {
    auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// Keeps the sheet next to its bar item while the presentation layer lays it out.
class PopoverAnchor : public QObject {
public:
    PopoverAnchor(QWidget* panel, std::shared_ptr<UIBarButtonItem> item)
        : QObject(panel), panel_(panel), item_(std::move(item)) {
        panel->installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show || event->type() == QEvent::Move ||
            event->type() == QEvent::Resize)
            place();
        return false;
    }

private:
    QWidget* anchorWidget() const {
        if (!item_ || !item_->qAction()) return nullptr;
        // A bar shows the item as a button of its own; the bar itself is associated with the action
        // too.
        for (QObject* object : item_->qAction()->associatedObjects()) {
            auto* button = qobject_cast<QAbstractButton*>(object);
            if (button && button->isVisible() && button->window() == panel_->window())
                return button;
        }
        return nullptr;
    }

    void place() {
        QWidget* layer = panel_->parentWidget();
        QWidget* anchor = anchorWidget();
        if (!layer || !anchor) return;
        const QRect at(layer->mapFromGlobal(anchor->mapToGlobal(QPoint(0, 0))), anchor->size());
        const QSize size = panel_->size();
        const int gap = 6;
        int y = at.top() - gap - size.height();
        if (y < gap)
            y = std::min(at.bottom() + gap, std::max(gap, layer->height() - size.height() - gap));
        const int x = std::clamp(at.center().x() - size.width() / 2, gap,
                                 std::max(gap, layer->width() - size.width() - gap));
        if (panel_->pos() != QPoint(x, y)) panel_->move(x, y);
    }

    QWidget* panel_;
    std::shared_ptr<UIBarButtonItem> item_;
};

} // namespace

UIActivityViewController::UIActivityViewController(std::vector<NSString> activityItems)
    : items_(std::move(activityItems)) {
    setModalPresentationStyle(UIModalPresentationStyle::Popover);
}

NSString UIActivityViewController::joinedText() const {
    return joinItems(items_);
}

void UIActivityViewController::copyToClipboard() {
    QGuiApplication::clipboard()->setText(joinedText());
}

bool UIActivityViewController::saveToFile(const QString& path) {
    QString error;
    if (writeUtf8Atomically(path, joinedText(), &error)) return true;
    qWarning() << "UIActivityViewController::saveToFile:" << path << error;
    return false;
}

void UIActivityViewController::composeEmail(QWidget* window) {
    // Every reserved character of the body is percent-encoded, so "&", "+" and "#" reach the
    // mail program as written.
    const QByteArray body = QUrl::toPercentEncoding(joinedText());
    UIApplication::sharedApplication().openURL(
        QUrl::fromEncoded("mailto:?body=" + body, QUrl::StrictMode), {},
        [window = QPointer<QWidget>(window)](bool opened) {
            if (opened) return;
            tellFailure(window, QStringLiteral("Could Not Send E-mail"),
                        QStringLiteral("No e-mail program is set up to write the message. Copy "
                                       "the text and paste it into your e-mail instead."));
        });
}

void UIActivityViewController::loadView() {
    QBoxLayout* buttons = nullptr;
    auto panel = makePanelView(QString(), std::nullopt, &buttons, /*buttonsSideBySide=*/false);
    setView(panel);
    std::weak_ptr<UIActivityViewController> weakSelf = retainSelf(this);

    const auto finish =
        [weakSelf](
            const std::function<void(UIActivityViewController&, QWidget * window)>& activity) {
            auto self = weakSelf.lock();
            if (!self) return;
            QWidget* window = self->view()->widget()->window();
            activity(*self, window);
            self->dismissViewControllerAnimated(true, {});
        };
    auto* copy = addPanelButton(buttons, QStringLiteral("Copy"));
    QObject::connect(copy, &QPushButton::clicked, panel->widget(), [finish] {
        finish([](UIActivityViewController& sheet, QWidget*) { sheet.copyToClipboard(); });
    });
    QObject::connect(
        addPanelButton(buttons, QStringLiteral("Save as Text File…")), &QPushButton::clicked,
        panel->widget(), [finish] {
            finish([](UIActivityViewController& sheet, QWidget* window) {
                // The dialog holds the sheet until the user has chosen, then writes.
                auto* dialog = new QFileDialog(window, QStringLiteral("Save as Text File"));
                dialog->setAttribute(Qt::WA_DeleteOnClose);
                dialog->setAcceptMode(QFileDialog::AcceptSave);
                dialog->setFileMode(QFileDialog::AnyFile);
                dialog->setNameFilter(QStringLiteral("Text files (*.txt)"));
                dialog->setDefaultSuffix(QStringLiteral("txt"));
                dialog->setDirectory(saveDialogFolder());
                dialog->selectFile(suggestedFileName(joinItems(sheet.activityItems())));
                auto keep =
                    std::static_pointer_cast<UIActivityViewController>(sheet.shared_from_this());
                QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                                 [keep, window](const QString& path) {
                                     if (keep->saveToFile(path)) return;
                                     tellFailure(
                                         window, QStringLiteral("Could Not Save"),
                                         QStringLiteral("The text could not be saved as “%1”.")
                                             .arg(QFileInfo(path).fileName()));
                                 });
                dialog->open();
            });
        });
    QObject::connect(addPanelButton(buttons, QStringLiteral("E-mail")), &QPushButton::clicked,
                     panel->widget(), [finish] {
                         finish([](UIActivityViewController& sheet, QWidget* window) {
                             sheet.composeEmail(window);
                         });
                     });

    new PanelKeys(panel->widget(), copy, [weakSelf] {
        if (auto self = weakSelf.lock()) self->dismissViewControllerAnimated(true, {});
    });
    if (auto item = popover_->barButtonItem()) new PopoverAnchor(panel->widget(), item);
    sizePanel(*this, 220);
}
