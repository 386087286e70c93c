#pragma once
#include <Foundation/CGGeometry.h>
#include <Foundation/NSObject.h>
#include <QFont>

class UIFont : public NSObject {
public:
    explicit UIFont(QFont font) : font_(std::move(font)) {}
    static std::shared_ptr<UIFont> systemFontOfSize(CGFloat pointSize);
    CGFloat pointSize() const { return font_.pointSizeF(); }
    std::shared_ptr<UIFont> fontWithSize(CGFloat pointSize) const;
    const QFont& qFont() const { return font_; }

private:
    QFont font_;
};
