#pragma once
// Points, sizes and rectangles in points (double precision).
#include <QRectF>

using CGFloat = double;

struct CGPoint {
    CGFloat x = 0, y = 0;
    bool operator==(const CGPoint&) const = default;
};
struct CGSize {
    CGFloat width = 0, height = 0;
    bool operator==(const CGSize&) const = default;
};
struct CGRect {
    CGPoint origin;
    CGSize size;
    bool operator==(const CGRect&) const = default;

    CGFloat width() const { return size.width; }
    CGFloat height() const { return size.height; }
    QRectF toQRectF() const { return {origin.x, origin.y, size.width, size.height}; }
    static CGRect fromQRectF(const QRectF& r) { return {{r.x(), r.y()}, {r.width(), r.height()}}; }
};
inline CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat w, CGFloat h) {
    return {{x, y}, {w, h}};
}
inline constexpr CGRect CGRectZero{};

struct UIEdgeInsets {
    CGFloat top = 0, left = 0, bottom = 0, right = 0;
    bool operator==(const UIEdgeInsets&) const = default;
};
struct UIOffset {
    CGFloat horizontal = 0, vertical = 0;
};
