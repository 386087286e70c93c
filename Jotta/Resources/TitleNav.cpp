#include "Resources.h"

#include "Helpers.h"

#include <QFont>
#include <QImage>
#include <QPainter>

void registerImages() {
    UIImage::registerImageNamed(QStringLiteral("TitleNav"), [] {
        QImage image(120, 30, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::TextAntialiasing);
        QFont font = painter.font();
        font.setPixelSize(22);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(accentColor()->qColor());
        painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("Jotta"));
        return image;
    });
}
