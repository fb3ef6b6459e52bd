#include "gui/qt/Pictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>

namespace orv {
namespace {

const QColor kBlue(0x2a, 0x5d, 0xa8);
const QColor kDarkBlue(0x16, 0x2f, 0x5c);
const QColor kAmber(0xe8, 0xa3, 0x3d);
const QColor kAmberDark(0xb8, 0x74, 0x1a);
const QColor kGreen(0x3c, 0x9a, 0x4a);
const QColor kRed(0xc8, 0x3a, 0x32);

// A closed carton seen from above at an angle: the symbol of a package.
void Box(QPainter& p, const QRectF& r) {
    const qreal w = r.width(), h = r.height();
    const QPointF top(r.left() + w / 2, r.top());
    const QPointF left(r.left(), r.top() + h * 0.25);
    const QPointF right(r.right(), r.top() + h * 0.25);
    const QPointF mid(r.left() + w / 2, r.top() + h * 0.5);
    const QPointF bottom(r.left() + w / 2, r.bottom());
    const QPointF leftLow(r.left(), r.top() + h * 0.75);
    const QPointF rightLow(r.right(), r.top() + h * 0.75);
    p.setPen(QPen(kAmberDark.darker(120), std::max<qreal>(1.0, w / 40)));
    p.setBrush(kAmber.lighter(115));
    p.drawPolygon(QPolygonF({top, right, mid, left}));
    p.setBrush(kAmber);
    p.drawPolygon(QPolygonF({left, mid, bottom, leftLow}));
    p.setBrush(kAmberDark);
    p.drawPolygon(QPolygonF({mid, right, rightLow, bottom}));
    // The tape across the lid.
    p.setPen(QPen(QColor(255, 255, 255, 170), std::max<qreal>(1.0, w / 16)));
    p.drawLine((top + left) / 2, (right + mid) / 2);
}

void Arrow(QPainter& p, QPointF from, QPointF to, const QColor& color, qreal width) {
    const QPointF d = to - from;
    const qreal len = std::hypot(d.x(), d.y());
    if (len <= 0) return;
    const QPointF u = d / len, n(-u.y(), u.x());
    const qreal head = width * 1.6;
    const QPointF base = to - u * head * 1.5;
    p.setPen(QPen(color, width, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(from, base);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPolygon(QPolygonF({to, base + n * head, base - n * head}));
}

void Welcome(QPainter& p, QSize s) {
    QLinearGradient sky(0, 0, 0, s.height());
    sky.setColorAt(0, kDarkBlue);
    sky.setColorAt(1, QColor(0x3f, 0x86, 0xc8));
    p.fillRect(QRect(QPoint(0, 0), s), sky);
    // Soft rings of light.
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 4; ++i) {
        const qreal radius = s.width() * (0.35 + 0.22 * i);
        QRadialGradient glow(QPointF(s.width() * 0.3, s.height() * 0.22), radius);
        glow.setColorAt(0, QColor(255, 255, 255, 40 - 8 * i));
        glow.setColorAt(1, QColor(255, 255, 255, 0));
        p.setBrush(glow);
        p.drawEllipse(glow.center(), radius, radius);
    }
    // Three packages stacked towards the computer's disc.
    const qreal w = s.width() * 0.46;
    Box(p, QRectF(s.width() * 0.27, s.height() * 0.50, w, w));
    Box(p, QRectF(s.width() * 0.06, s.height() * 0.62, w * 0.8, w * 0.8));
    Box(p, QRectF(s.width() * 0.52, s.height() * 0.66, w * 0.8, w * 0.8));
    Arrow(p, QPointF(s.width() * 0.5, s.height() * 0.12), QPointF(s.width() * 0.5, s.height() * 0.44),
          QColor(255, 255, 255, 220), s.width() / 18.0);
}

void Header(QPainter& p, QSize s) {
    Box(p, QRectF(s.width() * 0.12, s.height() * 0.14, s.width() * 0.76, s.height() * 0.76));
}

void Disc(QPainter& p, QSize s, const QColor& color) {
    QRadialGradient g(QPointF(s.width() * 0.4, s.height() * 0.35), s.width() * 0.6);
    g.setColorAt(0, color.lighter(140));
    g.setColorAt(1, color);
    p.setPen(QPen(color.darker(130), 1));
    p.setBrush(g);
    p.drawEllipse(QRectF(2, 2, s.width() - 4, s.height() - 4));
}

void Choice(QPainter& p, QSize s) {
    Disc(p, s, kBlue);
    const QPointF o(s.width() * 0.2, s.height() * 0.5);
    const qreal w = s.width() / 16.0;
    Arrow(p, o, QPointF(s.width() * 0.76, s.height() * 0.26), Qt::white, w);
    Arrow(p, o, QPointF(s.width() * 0.84, s.height() * 0.5), Qt::white, w);
    Arrow(p, o, QPointF(s.width() * 0.76, s.height() * 0.74), Qt::white, w);
}

void Install(QPainter& p, QSize s) {
    Box(p, QRectF(s.width() * 0.1, s.height() * 0.3, s.width() * 0.7, s.height() * 0.68));
    Arrow(p, QPointF(s.width() * 0.72, s.height() * 0.02), QPointF(s.width() * 0.72, s.height() * 0.5), kGreen,
          s.width() / 10.0);
}

void Update(QPainter& p, QSize s) {
    Disc(p, s, kGreen);
    const QRectF ring(s.width() * 0.22, s.height() * 0.22, s.width() * 0.56, s.height() * 0.56);
    const qreal w = s.width() / 12.0;
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Qt::white, w, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(ring, 100 * 16, 140 * 16);
    p.drawArc(ring, 280 * 16, 140 * 16);
    // Heads at the ends of both arcs, pointing round the circle.
    const QPointF c = ring.center();
    const qreal r = ring.width() / 2;
    for (qreal deg : {240.0, 60.0}) {
        const qreal a = deg * M_PI / 180;
        const QPointF tip(c.x() + r * std::cos(a), c.y() - r * std::sin(a));
        // Both arcs run anticlockwise; the head points on in that direction.
        const QPointF dir(-std::sin(a), -std::cos(a));
        const QPointF n(-dir.y(), dir.x());
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawPolygon(QPolygonF({tip + dir * w * 1.6, tip - n * w * 1.3, tip + n * w * 1.3}));
    }
}

void Uninstall(QPainter& p, QSize s) {
    Box(p, QRectF(s.width() * 0.06, s.height() * 0.2, s.width() * 0.7, s.height() * 0.7));
    const qreal w = s.width() / 9.0;
    p.setPen(QPen(kRed, w, Qt::SolidLine, Qt::RoundCap));
    const QRectF x(s.width() * 0.6, s.height() * 0.06, s.width() * 0.32, s.height() * 0.32);
    p.drawLine(x.topLeft(), x.bottomRight());
    p.drawLine(x.topRight(), x.bottomLeft());
}

void Confirm(QPainter& p, QSize s) {
    const QRectF sheet(s.width() * 0.16, s.height() * 0.06, s.width() * 0.66, s.height() * 0.88);
    p.setPen(QPen(QColor(0x80, 0x80, 0x80), 1));
    p.setBrush(Qt::white);
    p.drawRoundedRect(sheet, 3, 3);
    p.setBrush(QColor(0x9a, 0x9a, 0x9a));
    p.drawRect(QRectF(s.width() * 0.36, s.height() * 0.02, s.width() * 0.26, s.height() * 0.1));
    for (int i = 0; i < 3; ++i) {
        const qreal y = s.height() * (0.3 + 0.22 * i);
        p.setPen(QPen(kGreen, s.width() / 18.0, Qt::SolidLine, Qt::RoundCap));
        p.drawPolyline(QPolygonF({QPointF(s.width() * 0.24, y), QPointF(s.width() * 0.3, y + s.height() * 0.06),
                                  QPointF(s.width() * 0.4, y - s.height() * 0.06)}));
        p.setPen(QPen(QColor(0x60, 0x60, 0x60), s.width() / 24.0));
        p.drawLine(QPointF(s.width() * 0.48, y), QPointF(s.width() * 0.74, y));
    }
}

void Progress(QPainter& p, QSize s) {
    const QPointF c(s.width() / 2.0, s.height() / 2.0);
    const qreal outer = s.width() * 0.46, inner = s.width() * 0.34;
    QPainterPath gear;
    const int teeth = 8;
    for (int i = 0; i < teeth * 2; ++i) {
        const qreal a0 = (i - 0.5) * M_PI / teeth, a1 = (i + 0.5) * M_PI / teeth;
        const qreal r = i % 2 == 0 ? outer : inner;
        const QPointF p0(c.x() + r * std::cos(a0), c.y() + r * std::sin(a0));
        const QPointF p1(c.x() + r * std::cos(a1), c.y() + r * std::sin(a1));
        if (i == 0)
            gear.moveTo(p0);
        else
            gear.lineTo(p0);
        gear.lineTo(p1);
    }
    gear.closeSubpath();
    gear.addEllipse(c, s.width() * 0.13, s.width() * 0.13);
    gear.setFillRule(Qt::OddEvenFill);
    QLinearGradient metal(0, 0, s.width(), s.height());
    metal.setColorAt(0, QColor(0x9c, 0xb6, 0xd8));
    metal.setColorAt(1, kBlue);
    p.setPen(QPen(kDarkBlue, 1));
    p.setBrush(metal);
    p.drawPath(gear);
}

}  // namespace

QPixmap DrawPicture(const std::string& name, QSize size) {
    using Painter = void (*)(QPainter&, QSize);
    struct Entry {
        const char* name;
        Painter paint;
    };
    static const Entry entries[] = {
        {"welcome", Welcome}, {"header", Header},   {"page2", Choice},  {"page3", Install},
        {"page4", Update},    {"page5", Uninstall}, {"page6", Confirm}, {"page7", Progress},
    };
    for (const Entry& e : entries) {
        if (name != e.name) continue;
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        e.paint(painter, size);
        return pixmap;
    }
    return {};
}

}  // namespace orv
